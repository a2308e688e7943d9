// Message digests (MD5, SHA-1, RIPEMD-160, SHA-256) of a buffer or a file. Any thread.
#include <openssl/evp.h>

#include <memory>

#include "utils/base/file.h"
#include "utils/security/crypto.h"

namespace qtx::utils::crypto {
namespace {

// Computes digests through OpenSSL's EVP interface, with a fresh context per call. A buffer is
// hashed in one update, a file in a loop of block reads. Both entry points map the type through
// DigestFor first, so an unknown type fails before anything is read or written.
constexpr size_t kFileBlock = 16384;

// Must cover the same types as GetDigestSize, by which callers size their output.
const EVP_MD* DigestFor(int digestType) {
  switch (digestType) {
    case DigestMD5: return EVP_md5();
    case DigestSHA1: return EVP_sha1();
    case DigestRIPEMD160: return EVP_ripemd160();
    case DigestSHA256: return EVP_sha256();
    default: return nullptr;
  }
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

int GetDigestSize(int digestType) {
  switch (digestType) {
    case DigestMD5: return 16;
    case DigestSHA1: return 20;
    case DigestRIPEMD160: return 20;
    case DigestSHA256: return 32;
    default: return -1;
  }
}

int DigestBuffer(const void* data, size_t dataLength, int digestType, unsigned char* out,
                 unsigned int* outLen) {
  const EVP_MD* md = DigestFor(digestType);
  // Null data is accepted with length 0 and gives the digest of empty input.
  if (!md || !out || !outLen || (!data && dataLength > 0)) return -1;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data, dataLength) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), out, outLen) != 1) {
    return -2;
  }
  return 0;
}

int DigestFile(const char* path, int digestType, unsigned char* out, unsigned int* outLen) {
  const EVP_MD* md = DigestFor(digestType);
  if (!md || !path || !out || !outLen) return -1;
  File file(path, "rb");
  if (file.IsClosed()) return -1;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return -2;
  std::unique_ptr<unsigned char[]> block(new unsigned char[kFileBlock]);
  // With full reads, a 40000-byte file arrives as 16384, 16384 and 7232 bytes. An empty file skips
  // the update and yields the digest of empty input.
  for (;;) {
    size_t got = file.Read(block.get(), kFileBlock);
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), block.get(), got) != 1) return -2;
  }
  // A read error is not the end of the file: the digest would cover only part of it.
  if (ferror(file.Handle())) return -2;
  // Runs only after the whole file was read, so earlier failures leave out and outLen untouched.
  if (EVP_DigestFinal_ex(ctx.get(), out, outLen) != 1) return -2;
  return 0;
}

}  // namespace qtx::utils::crypto
