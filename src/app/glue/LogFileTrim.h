// The debug log's files of earlier starts: each start opens a file of its own, so without a
// trim the folder would grow with every start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whether name is one of the program's own log files: "logfile_YYYY-MM-DD_HH-NN-SS.txt" or
// its rotated "logfile_YYYY-MM-DD_HH-NN-SS.old.txt", exactly.
bool IsOwnLogFileName(const std::string& name);

// Removes the oldest of the program's own log files in folder (by the start time in their
// names, a start's old file before its current one) until the rest and reserve bytes stay
// within total. Only regular files are counted or removed: a folder or a link of such a name
// and every file of another name are left alone, and so is keep (the new start's file). The
// names removed, oldest first.
std::vector<std::string> TrimLogFiles(const std::string& folder, const std::string& keep, uint64_t reserve,
                                      uint64_t total);
