// File steps of the document saves (CParser::SaveFile): writing a private file through to
// the disk, replacing a name by a rename and syncing the folder that holds it. Each step
// answers 0 or the errno of what failed, so the caller can say why a save did not happen.
// Caller's thread; no state.
#pragma once

#include <cstdint>
#include <string>

namespace durable_file {

// Creates or truncates path with mode 0600, writes bytes and fsyncs them; opened says whether
// the open itself succeeded. A file that could not be written whole is removed again, so
// that no empty or partial file stays behind.
int WritePrivateFile(const std::string& path, const std::string& bytes, bool& opened);
// rename(2): the target is replaced atomically, a reader sees the old file or the new one.
int Rename(const std::string& from, const std::string& to);
// fsyncs the folder that holds path, so that the renames into it survive a crash. A file
// system that cannot sync folders (EINVAL) is no failure.
int SyncParentFolder(const std::string& path);
// The whole file in bytes; errno when it cannot be opened or read, EFBIG above maxBytes.
int ReadWholeFile(const std::string& path, int64_t maxBytes, std::string& bytes);
// The system's text for an errno ("No space left on device").
std::string Reason(int errorNumber);

}  // namespace durable_file
