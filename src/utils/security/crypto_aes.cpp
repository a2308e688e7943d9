// AES in two flavours: CBC with zero padding to whole blocks, and the OFB stream mode;
// random AES keys. Any thread.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "utils/security/base64_text.h"
#include "utils/security/crypto.h"

namespace qtx::utils::crypto {
namespace {

// Runs AES through one shared path. The public calls check arguments, pick a CBC or OFB cipher by
// key type, and hand the bytes to RunCipher, which works on a private IV copy and a fresh context
// per call, so no state carries over. CBC input is zero-filled to whole blocks first; OFB takes
// any length. Base64 input is decoded before decryption, and base64 output is encoded after
// encryption succeeds.
constexpr size_t kBlock = 16;

// Frees the context on every return path of RunCipher, including the early failures.
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// 0 marks an unknown type, which GenerateAesKey turns into a call that leaves the key buffer
// alone.
int KeyBytes(int keyType) {
  switch (keyType) {
    case Aes128: return 16;
    case Aes192: return 24;
    case Aes256: return 32;
    default: return 0;
  }
}

const EVP_CIPHER* CbcCipher(int keyType) {
  switch (keyType) {
    case Aes128: return EVP_aes_128_cbc();
    case Aes192: return EVP_aes_192_cbc();
    case Aes256: return EVP_aes_256_cbc();
    default: return nullptr;
  }
}

const EVP_CIPHER* OfbCipher(int keyType) {
  switch (keyType) {
    case Aes128: return EVP_aes_128_ofb();
    case Aes192: return EVP_aes_192_ofb();
    case Aes256: return EVP_aes_256_ofb();
    default: return nullptr;
  }
}

// A local copy of the IV (zeros for null), so the caller's IV never changes.
void CopyIv(const unsigned char* iv, unsigned char local[kBlock]) {
  // Reads exactly 16 bytes whatever the key size, so a non-null IV must hold at least that many.
  if (iv) memcpy(local, iv, kBlock);
  else memset(local, 0, kBlock);
}

// Runs one cipher pass with no padding over in[0..length) into out; the written count.
bool RunCipher(const EVP_CIPHER* cipher, bool encrypt, const unsigned char* key,
               const unsigned char* iv, const unsigned char* in, size_t length,
               unsigned char* out, int* written) {
  unsigned char localIv[kBlock];
  CopyIv(iv, localIv);
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, localIv, encrypt ? 1 : 0) != 1)
    return false;
  // Must stay after the init call, which sets up the context. With OpenSSL's default padding,
  // whole-block CBC input would grow by another 16 bytes past the buffer AesEncrypt sized, and
  // decryption would reject zero-padded text.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  // EVP counts in int; larger inputs are refused rather than wrapped.
  if (length > static_cast<size_t>(INT32_MAX) - 2 * kBlock) return false;
  int total = 0;
  if (EVP_CipherUpdate(ctx.get(), out, &total, in, static_cast<int>(length)) != 1) return false;
  int n = 0;
  // With padding off this adds no bytes; it fails if CBC data ends in an incomplete block, so
  // callers pass whole blocks.
  if (EVP_CipherFinal_ex(ctx.get(), out + total, &n) != 1) return false;
  *written = total + n;
  return true;
}

// Copies the input and, with base64, decodes the copy in place. false for malformed or empty
// base64 text.
bool PrepareInput(const unsigned char* in, size_t length, bool base64, std::vector<unsigned char>* data) {
  // The copy is needed because decoding overwrites its buffer, while the caller's input is const.
  data->assign(in, in + length);
  if (!base64) return true;
  if (length > static_cast<size_t>(INT32_MAX)) return false;
  int n = Base64DecodeInPlace(reinterpret_cast<char*>(data->data()), static_cast<int>(length));
  // Both 0 (nothing decoded) and -1 (malformed) count as failure.
  if (n <= 0) return false;
  data->resize(static_cast<size_t>(n));
  return true;
}

}  // namespace

int GenerateAesKey(unsigned char* key, int keyType) {
  if (!key) return -2;
  int bytes = KeyBytes(keyType);
  if (bytes == 0) return 0;
  // RAND_bytes reports success only as 1; its failure values 0 and -1 both become -2.
  return RAND_bytes(key, bytes) == 1 ? 0 : -2;
}

int AesEncrypt(const unsigned char* in, unsigned char* out, size_t inLength,
               const unsigned char* key, int keyType, const unsigned char* iv, bool base64Output) {
  // The upper bound keeps the rounding below from wrapping around size_t.
  if (!in || !out || !key || inLength == 0 || inLength > SIZE_MAX - kBlock) return -1;
  const EVP_CIPHER* cipher = CbcCipher(keyType);
  if (!cipher) return -2;
  // Rounds up to whole blocks: 20 bytes give 35 / 16 * 16 = 32, while 16 stay 16, so full blocks
  // gain no extra one.
  size_t padded = (inLength + kBlock - 1) / kBlock * kBlock;
  std::vector<unsigned char> plain(padded, 0);
  memcpy(plain.data(), in, inLength);
  // Encrypting into a separate buffer leaves out untouched when the cipher fails.
  std::vector<unsigned char> encrypted(padded);
  int written = 0;
  if (!RunCipher(cipher, true, key, iv, plain.data(), padded, encrypted.data(), &written))
    return -2;
  if (!base64Output) {
    memcpy(out, encrypted.data(), static_cast<size_t>(written));
    return 0;
  }
  // For 32 cipher bytes the text is 44 characters, a line feed and the NUL, so out needs 46 bytes.
  size_t chars = Base64EncodeLines(encrypted.data(), static_cast<size_t>(written),
                                   reinterpret_cast<char*>(out));
  out[chars] = '\0';
  return 0;
}

int AesDecrypt(const unsigned char* in, unsigned char* out, size_t inLength,
               const unsigned char* key, int keyType, const unsigned char* iv, bool base64Input) {
  if (!in || !out || !key || inLength == 0) return -1;
  const EVP_CIPHER* cipher = CbcCipher(keyType);
  if (!cipher) return -2;
  std::vector<unsigned char> data;
  // The block test that follows applies to the decoded size, not the text length: 44 base64
  // characters may stand for 32 bytes.
  if (!PrepareInput(in, inLength, base64Input, &data)) return -2;
  // A partial last block cannot be CBC-decrypted; refusing it keeps the output untouched.
  if (data.size() % kBlock != 0) return -2;
  int written = 0;
  return RunCipher(cipher, false, key, iv, data.data(), data.size(), out, &written) ? 0 : -2;
}

int CipherEncrypt(const unsigned char* in, unsigned char* out, size_t inLength,
                  const unsigned char* key, int keyType, const unsigned char* iv,
                  bool base64Output, int* outLen) {
  if (!in || !out || !key || inLength == 0) return -1;
  const EVP_CIPHER* cipher = OfbCipher(keyType);
  // RunCipher's limit is slightly tighter, by two blocks, because it counts in int.
  if (!cipher || inLength > static_cast<size_t>(INT32_MAX)) return -2;
  int written = 0;
  if (!base64Output) {
    if (!RunCipher(cipher, true, key, iv, in, inLength, out, &written)) return -2;
    if (outLen) *outLen = written;
    return 0;
  }
  // The cipher bytes need their own buffer here, since the longer base64 text goes to out.
  std::vector<unsigned char> encrypted(inLength);
  if (!RunCipher(cipher, true, key, iv, in, inLength, encrypted.data(), &written)) return -2;
  size_t chars = Base64EncodeLines(encrypted.data(), static_cast<size_t>(written),
                                   reinterpret_cast<char*>(out));
  out[chars] = '\0';
  if (outLen) *outLen = written;
  return 0;
}

int CipherDecrypt(const unsigned char* in, unsigned char* out, size_t inLength,
                  const unsigned char* key, int keyType, const unsigned char* iv,
                  bool base64Input, int* outLen) {
  if (!in || !out || !key || inLength == 0) return -1;
  const EVP_CIPHER* cipher = OfbCipher(keyType);
  if (!cipher || inLength > static_cast<size_t>(INT32_MAX)) return -2;
  std::vector<unsigned char> data;
  // No block test follows, because OFB accepts a partial last block.
  if (!PrepareInput(in, inLength, base64Input, &data)) return -2;
  int written = 0;
  if (!RunCipher(cipher, false, key, iv, data.data(), data.size(), out, &written)) return -2;
  if (outLen) *outLen = written;
  return 0;
}

}  // namespace qtx::utils::crypto
