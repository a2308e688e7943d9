// Running external programs for the application layer: by argument vector (qtx::Execute) and
// from a command-line text split into words (qtx::ExecuteCommandLine, qtx::ReadCommandLineOutput).
// No shell is ever involved. Called on the application or shell thread; the asynchronous form
// runs on a detached thread of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qtx {

using ExecuteCompletion = std::function<void(int)>;

// Starts command (searched on PATH when it holds no "/") with arguments. With wait the call
// blocks, the completion receives the exit code (0..255) and the answer is true for code 0;
// a child ended by a signal answers false without a completion call. Without wait the answer
// is true once the program was started (a failed exec is still logged).
bool Execute(const std::u16string& command, const std::vector<std::u16string>& arguments, bool wait,
             ExecuteCompletion completion);

// Splits commandLine into words and runs them by argument vector. The completion receives a
// wait status as waitpid reports it (exit code 1 gives 256; a program that cannot be started
// gives 127 << 8) or -1. With wait: true exactly when the status is 0. Without wait: true once
// the thread that runs the command has started.
bool ExecuteCommandLine(const std::u16string& commandLine, bool wait, ExecuteCompletion completion = [](int) {});

// Runs commandLine and appends its whole standard output, decoded as UTF-8, to output. True
// when the program was started and its output read, whatever its exit status.
bool ReadCommandLineOutput(const std::u16string& commandLine, std::u16string& output);

// Blanks separate words; single quotes take everything literally up to the next single
// quote; double quotes group, a backslash inside them escapes '"' and '\'; outside quotes a
// backslash takes the next character literally. Nothing is expanded, redirected or piped:
// ";", "|", "$(...)" and backticks are ordinary characters. False for an unbalanced quote.
bool SplitCommandLine(const std::u16string& commandLine, std::vector<std::u16string>& words);

}  // namespace qtx
