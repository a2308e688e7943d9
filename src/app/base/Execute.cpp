// Process execution by fork and execvp. The child of a multi-threaded program may hold no lock
// another thread held at the fork, so it does nothing but exec; a failed exec is reported to
// the parent through a close-on-exec pipe (EOF there means the exec succeeded) and the parent
// writes the log line.
#include "app/base/Execute.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "app/framework/AppLog.h"

namespace qtx {
namespace {

constexpr const char* kSource = "Execute";

void LogEmpty() { LogApp(kSource, __LINE__, eLogLevelError, u"Attempted to execute an empty string."); }

std::u16string Quoted(const std::u16string& text) { return Concat(u"\"", text, u"\""); }

// The argument vector: heap copies owned by the object, a null pointer at the end.
class ArgumentVector {
 public:
  explicit ArgumentVector(const std::vector<std::string>& words) {
    for (const std::string& w : words) copies_.push_back(w);
    for (std::string& c : copies_) pointers_.push_back(c.data());
    pointers_.push_back(nullptr);
  }
  char* const* Get() { return pointers_.data(); }

 private:
  std::vector<std::string> copies_;
  std::vector<char*> pointers_;
};

enum class Spawn { kStarted, kForkFailed, kExecFailed };

struct Child {
  Spawn outcome = Spawn::kForkFailed;
  pid_t pid = -1;
  int execErrno = 0;
};

// Forks and execs words[0]; when stdoutFd is not -1 it becomes the child's standard output.
// Waits only for the exec to succeed or fail, never for the program.
Child StartChild(const std::vector<std::string>& words, int stdoutFd, int closeInChild) {
  Child child;
  ArgumentVector argv(words);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return child;
  pid_t pid = fork();
  if (pid < 0) {
    close(report[0]);
    close(report[1]);
    return child;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    close(report[0]);
    if (closeInChild >= 0) close(closeInChild);
    if (stdoutFd >= 0 && stdoutFd != STDOUT_FILENO) {
      dup2(stdoutFd, STDOUT_FILENO);
      close(stdoutFd);
    }
    execvp(argv.Get()[0], argv.Get());
    int error = errno;
    ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(1);
  }
  close(report[1]);
  child.pid = pid;
  child.outcome = Spawn::kStarted;
  int error = 0;
  ssize_t n;
  do {
    n = read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof error)) {
    child.outcome = Spawn::kExecFailed;
    child.execErrno = error;
  }
  return child;
}

// -1 when the wait itself fails.
int WaitFor(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r == pid ? status : -1;
}

// A child nobody waits for is reaped by a thread of its own, so none stays a zombie.
void ReapLater(pid_t pid) {
  try {
    std::thread([pid] { WaitFor(pid); }).detach();
  } catch (const std::system_error&) {
  }
}

std::vector<std::string> ToUtf8(const std::vector<std::u16string>& words) {
  std::vector<std::string> out;
  out.reserve(words.size());
  for (const std::u16string& w : words) out.push_back(U16ToUTF8(w));
  return out;
}

// The wait status of running the words: 0 for no words (like an empty shell command),
// 127 << 8 when the program cannot be started (like a shell), -1 when fork or wait fails.
int RunWords(const std::vector<std::u16string>& words) {
  if (words.empty()) return 0;
  Child child = StartChild(ToUtf8(words), -1, -1);
  if (child.outcome == Spawn::kForkFailed) return -1;
  int status = WaitFor(child.pid);
  if (child.outcome == Spawn::kExecFailed && status != -1) return 127 << 8;
  return status;
}

void LogUnbalanced(const std::u16string& commandLine) {
  LogApp(kSource, __LINE__, eLogLevelError,
         Concat(u"Execution of command line ", Quoted(commandLine),
                u" refused: it holds an unbalanced quotation mark."));
}

// The words of a command line; false (and logged) for an empty one or an unbalanced quote.
bool CommandLineWords(const std::u16string& commandLine, std::vector<std::u16string>& words) {
  if (commandLine.empty()) {
    LogEmpty();
    return false;
  }
  if (!SplitCommandLine(commandLine, words)) {
    LogUnbalanced(commandLine);
    return false;
  }
  return true;
}

}  // namespace

bool SplitCommandLine(const std::u16string& commandLine, std::vector<std::u16string>& words) {
  words.clear();
  std::u16string word;
  bool inWord = false;
  size_t i = 0;
  const size_t n = commandLine.size();
  auto isBlank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
  while (i < n) {
    char16_t c = commandLine[i];
    if (isBlank(c)) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      ++i;
      continue;
    }
    inWord = true;
    if (c == u'\'') {
      size_t close = commandLine.find(u'\'', i + 1);
      if (close == std::u16string::npos) return false;
      word.append(commandLine, i + 1, close - i - 1);
      i = close + 1;
    } else if (c == u'"') {
      ++i;
      bool closed = false;
      while (i < n) {
        char16_t d = commandLine[i];
        if (d == u'"') {
          closed = true;
          ++i;
          break;
        }
        if (d == u'\\' && i + 1 < n && (commandLine[i + 1] == u'"' || commandLine[i + 1] == u'\\')) {
          word += commandLine[i + 1];
          i += 2;
          continue;
        }
        word += d;
        ++i;
      }
      if (!closed) return false;
    } else if (c == u'\\') {
      if (i + 1 < n) {
        word += commandLine[i + 1];
        i += 2;
      } else {
        word += c;
        ++i;
      }
    } else {
      word += c;
      ++i;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return true;
}

bool Execute(const std::u16string& command, const std::vector<std::u16string>& arguments, bool wait,
             ExecuteCompletion completion) {
  if (command.empty()) {
    LogEmpty();
    return false;
  }
  std::vector<std::u16string> words;
  words.push_back(command);
  words.insert(words.end(), arguments.begin(), arguments.end());
  Child child = StartChild(ToUtf8(words), -1, -1);
  if (child.outcome == Spawn::kForkFailed) {
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"Execution of command ", Quoted(command), u" failed during the invocation of fork(3)."));
    return false;
  }
  if (child.outcome == Spawn::kExecFailed) {
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"Execution of command ", Quoted(command), u" failed during the invocation of exec(3)."));
  }
  if (!wait) {
    ReapLater(child.pid);
    return true;
  }
  int status = WaitFor(child.pid);
  if (status == -1 || !WIFEXITED(status)) {
    LogApp(kSource, __LINE__, eLogLevelWarning, Concat(u"Command ", Quoted(command), u" terminated abnormally."));
    return false;
  }
  int code = WEXITSTATUS(status);
  completion(code);
  return code == 0;
}

bool ExecuteCommandLine(const std::u16string& commandLine, bool wait, ExecuteCompletion completion) {
  std::vector<std::u16string> words;
  if (!CommandLineWords(commandLine, words)) return false;
  if (wait) {
    int status = RunWords(words);
    if (status == -1) {
      LogApp(kSource, __LINE__, eLogLevelError,
             Concat(u"Execution of command line ", Quoted(commandLine),
                    u" via system(3) failed during the invocation of fork(2) or waitpid(2)."));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
      LogApp(kSource, __LINE__, eLogLevelError,
             Concat(u"Execution of command line ", Quoted(commandLine),
                    u" via system(3) failed due to an error during the execution of the shell."));
    }
    completion(status);
    return status == 0;
  }
  try {
    std::thread([words = std::move(words), completion = std::move(completion)] {
      completion(RunWords(words));
    }).detach();
  } catch (const std::system_error& e) {
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"Execution of command line ", Quoted(commandLine), u" via system(3) failed with code ",
                  e.code().value(),
                  u" due to an error which occurred during the starting of the execution thread: ",
                  UTF8ToU16(e.code().message())));
    return false;
  }
  return true;
}

bool ReadCommandLineOutput(const std::u16string& commandLine, std::u16string& output) {
  std::vector<std::u16string> words;
  if (!CommandLineWords(commandLine, words)) return false;
  auto failed = [&] {
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"Execution of command line ", Quoted(commandLine), u" via popen(3) failed."));
    return false;
  };
  if (words.empty()) return true;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return failed();
  // The write end must survive the exec: the child's dup2 onto descriptor 1 clears the flag.
  Child child = StartChild(ToUtf8(words), out[1], out[0]);
  close(out[1]);
  if (child.outcome != Spawn::kStarted) {
    close(out[0]);
    if (child.pid > 0) WaitFor(child.pid);
    return failed();
  }
  // Collected whole and decoded once, so a character split between two reads stays whole.
  std::string bytes;
  char block[4096];
  for (;;) {
    ssize_t n = read(out[0], block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(block, static_cast<size_t>(n));
  }
  close(out[0]);
  WaitFor(child.pid);
  output += UTF8ToU16(bytes);
  return true;
}

}  // namespace qtx
