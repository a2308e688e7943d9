// File, text, digest, password, system and console helpers.
#include "app/framework/Tools.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "app/framework/AppLog.h"
#include "app/framework/EngineServices.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/UpDown.h"

namespace {
std::mutex g_keyMutex;
std::string g_passwordKey = kDefaultPasswordKeyText;
constexpr int kAesKeyType256 = 2;
}  // namespace

int64_t GetRemainingSize(std::istream& stream) {
  std::streamoff first = stream.tellg();
  if (first < 0) {
    if (!stream.fail() && !stream.bad()) return 0;
    stream.exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
  }
  stream.seekg(0, std::ios::end);
  if (stream.fail() || stream.bad()) stream.exceptions(std::ios::badbit | std::ios::failbit | std::ios::eofbit);
  std::streamoff end = stream.tellg();
  stream.seekg(first, std::ios::beg);
  return static_cast<int64_t>(end - first);
}

size_t ReadStreamIntoBuffer(std::istream& stream, std::vector<char>& buffer) {
  int64_t n = GetRemainingSize(stream);
  buffer.resize(static_cast<size_t>(n));
  if (n == 0) return 0;
  stream.read(buffer.data(), n);
  return stream.gcount() == n ? static_cast<size_t>(n) : 0;
}

size_t ReadFileIntoBuffer(const std::u16string& path, std::vector<char>& buffer) {
  std::ifstream in(U16ToUTF8CString(path), std::ios::binary);
  if (!in.is_open()) return 0;
  return ReadStreamIntoBuffer(in, buffer);
}

std::u16string ReadTextFile(const std::u16string& path) {
  std::ifstream in(U16ToUTF8CString(path), std::ios::binary);
  if (!in.is_open()) return {};
  std::u16string out;
  std::string line;
  while (std::getline(in, line)) {
    out += UTF8ToU16(line);
    out += u'\n';
  }
  return out;
}

bool WriteTextFile(const std::u16string& text, const std::u16string& path, bool endWithLineBreak) {
  std::string p = U16ToUTF8CString(path);
  // New files are private to the user (0600): what the application writes lies in its data
  // folder beside the options and logs.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "wb");
  if (!f && fd >= 0) ::close(fd);
  if (!f) {
    LogMessage("Tools", __LINE__, eLogLevelError, Concat(u"Could not open file for writing: ", path), u"V:APP");
    return false;
  }
  std::string bytes = U16ToUTF8(text);
  if (endWithLineBreak && !bytes.empty() && bytes.back() != '\n') bytes.push_back('\n');
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  bool ok = std::ferror(f) == 0;
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

std::u16string DownloadText(const std::u16string& url, const std::u16string& user, const std::u16string& password,
                            int64_t* result) {
  std::ostringstream body;
  CUpDown transfer(nullptr);
  int64_t r = transfer.Get(url, &body, user, password, 0);
  if (result) *result = r;
  if (r != 200) return {};
  std::string text = body.str();
  return UTF8ToU16(text.c_str());
}

uint64_t GetFreeDiskSpace(const std::u16string& path) {
  std::filesystem::path p(U16ToUTF8CString(path));
  if (!p.empty()) p.remove_filename();
  if (p.empty()) p = ".";
  return std::filesystem::space(p).available;
}

std::u16string RemoveChars(const std::u16string& text, const std::u16string& characters) {
  std::u16string out;
  for (char16_t c : text)
    if (characters.find(c) == std::u16string::npos) out.push_back(c);
  return out;
}

namespace {

// ECMAScript's WhiteSpace and LineTerminator: tab, vertical tab, form feed, space, no-break
// space, the byte-order mark, the other space separators (Zs), line feed, carriage return and
// the line and paragraph separators.
bool IsTrimmed(char16_t c) {
  switch (c) {
    case u'\t': case u'\v': case u'\f': case u' ': case u'\u00A0': case u'\uFEFF': case u'\u1680':
    case u'\u202F': case u'\u205F': case u'\u3000': case u'\n': case u'\r': case u'\u2028': case u'\u2029':
      return true;
    default:
      return c >= u'\u2000' && c <= u'\u200A';
  }
}

}  // namespace

std::u16string TrimWhiteSpace(const std::u16string& text) {
  size_t first = 0, end = text.size();
  while (first < end && IsTrimmed(text[first])) ++first;
  while (end > first && IsTrimmed(text[end - 1])) --end;
  return text.substr(first, end - first);
}

std::u16string PickNonEmpty(const std::u16string& first, const std::u16string& second) {
  return second.empty() ? first : second;
}

std::u16string PickNonEmptyOrAnonymous(const std::u16string& first, const std::u16string& second) {
  std::u16string r = PickNonEmpty(first, second);
  return r.empty() ? u"<anonymous>" : r;
}

std::u16string PickFirstNonEmptyOrAnonymous(const std::u16string& first, const std::u16string& second) {
  return first.empty() ? PickNonEmptyOrAnonymous(first, second) : first;
}

std::u16string BytesToHex(const unsigned char* bytes, size_t count) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string out;
  out.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  return out;
}

int32_t MulDiv(int32_t a, int32_t b, int32_t denominator) {
  if (denominator == 0) throw std::domain_error("Denominator is 0");
  int64_t product = static_cast<int64_t>(a) * b;
  int64_t q = product / denominator;
  int64_t r = product % denominator;
  if (r > (static_cast<int64_t>(denominator) >> 1)) ++q;
  if (q >= (int64_t{1} << 31)) throw std::overflow_error("The result cannot fit in 32bit integer");
  return static_cast<int32_t>(q);
}

size_t DigestBytes(const std::string& bytes, int algorithm, unsigned char out[32]) {
  const FrameworkEngineTable* engine = GetFrameworkEngine();
  if (!engine || !engine->digestBuffer) return 0;
  int length = 32;
  if (engine->digestBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                           algorithm, out, &length) != 0)
    return 0;
  return length > 0 && length <= 32 ? static_cast<size_t>(length) : 0;
}

std::u16string HashTextHex(const std::u16string& text, int algorithm) {
  // All of the UTF-8 bytes: counting UTF-16 units would digest only part of a non-ASCII text.
  unsigned char digest[32] = {};
  size_t n = DigestBytes(U16ToUTF8(text), algorithm, digest);
  return n ? BytesToHex(digest, n) : std::u16string();
}

std::u16string DigestFileHex(const std::u16string& path, int algorithm) {
  const FrameworkEngineTable* engine = GetFrameworkEngine();
  if (!engine || !engine->digestFile) return {};
  unsigned char digest[32] = {};
  int length = 32;
  if (engine->digestFile(U16ToUTF8CString(path).c_str(), algorithm, digest, &length) != 0) return {};
  if (length <= 0 || length > 32) return {};
  return BytesToHex(digest, static_cast<size_t>(length));
}

void SetPasswordKeyText(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  g_passwordKey = key.empty() ? std::string(kDefaultPasswordKeyText) : key;
}

std::string GetPasswordKeyText() {
  std::lock_guard<std::mutex> lock(g_keyMutex);
  return g_passwordKey;
}

std::u16string EncryptPassword(const std::u16string& text) {
  if (text.empty()) return {};
  const FrameworkEngineTable* engine = GetFrameworkEngine();
  if (!engine || !engine->aesEncrypt) return {};
  std::string utf8 = U16ToUTF8(text);
  size_t m = utf8.size();
  // base64 of m bytes padded to 16, with a line feed per 64 characters: well under 2m + 33.
  std::vector<char> out(2 * m + 64, '\0');
  std::string key = GetPasswordKeyText();
  if (engine->aesEncrypt(reinterpret_cast<const unsigned char*>(utf8.data()), out.data(), static_cast<int>(m),
                         key.c_str(), kAesKeyType256) != 0)
    return {};
  out.back() = '\0';
  return UTF8ToU16(out.data());
}

std::u16string DecryptPassword(const std::u16string& text, const std::u16string& key) {
  if (text.empty()) return {};
  const FrameworkEngineTable* engine = GetFrameworkEngine();
  if (!engine || !engine->aesDecryptChecked) return text;
  std::string utf8 = U16ToUTF8(text);
  std::vector<unsigned char> out(utf8.size() + 1, 0);
  std::string k = key.empty() ? GetPasswordKeyText() : U16ToUTF8(key);
  if (engine->aesDecryptChecked(utf8.c_str(), out.data(), static_cast<int>(utf8.size()), k.c_str(), kAesKeyType256) != 0)
    return text;
  out.back() = 0;
  return UTF8ToU16(reinterpret_cast<const char*>(out.data()));
}

bool VerifyCertificateKeyPair(int context, const std::u16string& certificate, const std::u16string& password,
                              int* result, int* detail) {
  const FrameworkEngineTable* engine = GetFrameworkEngine();
  if (!engine || !engine->verifyCertKeyPair || !result || !detail) return false;
  *result = -1;
  engine->verifyCertKeyPair(context, U16ToUTF8(certificate).c_str(), U16ToUTF8(password).c_str(), result, detail);
  return *result == 0;
}

std::u16string GetHostName() {
  char buf[65] = {};
  if (gethostname(buf, 64) != 0) return {};
  return UTF8ToU16(buf);
}

std::u16string GetUserName() {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &entry, buf, sizeof buf, &found) != 0 || !found) return {};
  return UTF8ToU16(found->pw_name);
}

uint32_t GetPerUserPortOffset() {
  uint64_t h = std::hash<std::string>()(U16ToUTF8(GetUserName()));
  static const int kBits[14] = {27, 1, 2, 3, 4, 5, 6, 8, 10, 15, 19, 20, 21, 23};
  uint32_t out = 0;
  for (int i = 0; i < 14; ++i)
    if (h & (uint64_t{1} << kBits[i])) out |= 1u << i;
  return out;
}

int GetLastErrorCode() { return errno; }
int CloseDescriptor(int fd) { return ::close(fd); }
int ShutdownSocket(int socket) { return ::shutdown(socket, SHUT_RDWR); }

void SetSocketNoDelayAndTimeout(int socket) {
  int one = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  struct timeval tv = {0, 200000};
  setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void PrintError(const std::u16string& text) {
  std::cerr << '\n' << std::flush << U16ToUTF8(text) << '\n' << std::flush;
}

void PrintOutput(const std::u16string& text) {
  std::cout << '\n' << std::flush << U16ToUTF8(text) << '\n' << std::flush;
}

void CrashNow() { __builtin_trap(); }
void CrashProcess() { __builtin_trap(); }
void ThrowTestException() { throw std::runtime_error("Test exception"); }
