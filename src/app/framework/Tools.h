// Free file, text, digest, password, system and console helpers of the application layer.
// Stateless apart from the password key setting; callable on any thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

int64_t GetRemainingSize(std::istream& stream);
size_t ReadStreamIntoBuffer(std::istream& stream, std::vector<char>& buffer);
size_t ReadFileIntoBuffer(const std::u16string& path, std::vector<char>& buffer);
std::u16string ReadTextFile(const std::u16string& path);
bool WriteTextFile(const std::u16string& text, const std::u16string& path, bool endWithLineBreak);
// The reply body of a GET. An HTTP error status or a failed transfer gives an empty text
// (never an error page taken for content); result, when given, receives the transfer result.
std::u16string DownloadText(const std::u16string& url, const std::u16string& user,
                            const std::u16string& password, int64_t* result = nullptr);
uint64_t GetFreeDiskSpace(const std::u16string& path);

std::u16string RemoveChars(const std::u16string& text, const std::u16string& characters);
// The text without the white space at either end, as the page's String.trim() takes it away
// (ECMAScript's white space and line terminators): what a person types around a number or an
// address is none of it.
std::u16string TrimWhiteSpace(const std::u16string& text);
std::u16string PickNonEmpty(const std::u16string& first, const std::u16string& second);
std::u16string PickNonEmptyOrAnonymous(const std::u16string& first, const std::u16string& second);
std::u16string PickFirstNonEmptyOrAnonymous(const std::u16string& first, const std::u16string& second);
std::u16string BytesToHex(const unsigned char* bytes, size_t count);
// Throws std::domain_error ("Denominator is 0") and std::overflow_error.
int32_t MulDiv(int32_t a, int32_t b, int32_t denominator);

enum eDigestAlgorithm_tag : int { eDigestMD5 = 0, eDigestSHA1 = 1, eDigestRIPEMD160 = 2, eDigestSHA256 = 3 };
size_t DigestBytes(const std::string& bytes, int algorithm, unsigned char out[32]);
// Digest of the text's UTF-8 bytes, in upper-case hexadecimal; empty on failure.
std::u16string HashTextHex(const std::u16string& text, int algorithm);
std::u16string DigestFileHex(const std::u16string& path, int algorithm);

// The key text of stored-password scrambling (AES-256 under a fixed, shared key: it keeps
// passwords out of plain sight in the options file but is no encryption against anyone who
// has this program). A setting so that deployments can change it; every build reading the
// same options file must use the same value.
constexpr char kDefaultPasswordKeyText[] = "wren_fox_pilot_marsh_clay_quartz";
void SetPasswordKeyText(const std::string& key);
std::string GetPasswordKeyText();
std::u16string EncryptPassword(const std::u16string& text);
std::u16string DecryptPassword(const std::u16string& text, const std::u16string& key);
bool VerifyCertificateKeyPair(int context, const std::u16string& certificate, const std::u16string& password,
                              int* result, int* detail);

std::u16string GetHostName();
std::u16string GetUserName();
uint32_t GetPerUserPortOffset();
int GetLastErrorCode();
int CloseDescriptor(int fd);
int ShutdownSocket(int socket);
void SetSocketNoDelayAndTimeout(int socket);
void PrintError(const std::u16string& text);
void PrintOutput(const std::u16string& text);
[[noreturn]] void CrashNow();
[[noreturn]] void CrashProcess();
[[noreturn]] void ThrowTestException();
