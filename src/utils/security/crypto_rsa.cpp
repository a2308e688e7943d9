// RSA helpers: opening RC4/RSA envelopes, the PKCS#1 v1.5 private-key operation used for
// signing, and RSA-SHA-1 signature checks of a buffer and of a file. Any thread.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "utils/base/file.h"
#include "utils/security/base64_text.h"
#include "utils/security/crypto.h"
#include "utils/security/openssl_legacy.h"

namespace qtx::utils::crypto {
namespace {

// Reads RSA keys from PEM text and uses them to open envelopes, sign data and check signatures.
// Each call parses its key anew and shares no state with other calls; the unique_ptr deleters
// release the OpenSSL objects on every return. Envelope text is split at its empty line, both
// halves are decoded, and the private key recovers the RC4 key that decrypts the data. OpenSSL's
// error queue is cleared after failures, so stale entries do not reach later code on the same
// thread.
constexpr size_t kFileBlock = 16384;
constexpr int kMaxRsaBytes = 512;  // keys above 4096 bits are refused

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct CipherDeleter {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};

// Never prompts on a terminal: without a passphrase an encrypted key simply fails.
int PassphraseCallback(char* buffer, int size, int, void* passphrase) {
  // Returning 0 tells OpenSSL there is no passphrase. Otherwise at most size - 1 bytes are copied,
  // leaving room for the NUL.
  if (!buffer || size <= 0 || !passphrase) return 0;
  const char* text = static_cast<const char*>(passphrase);
  size_t length = strnlen(text, static_cast<size_t>(size - 1));
  memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

Pkey ReadPrivateKey(const char* pem, int length, const char* passphrase) {
  if (!pem || length <= 0) return nullptr;
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem, length));
  if (!bio) return nullptr;
  // The callback takes a non-const pointer, so it gets this local copy, which must outlive the PEM
  // read.
  std::string pass = passphrase ? passphrase : "";
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, PassphraseCallback,
                                   passphrase ? pass.data() : nullptr));
  // The error queue belongs to the thread; a leftover parse error could make a later SSL_get_error
  // on it report a failure that never happened.
  ERR_clear_error();
  // Returning null here also frees the key, which its unique_ptr still owns. RSA-PSS keys have
  // another base id and are refused too.
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
  return key;
}

Pkey ReadPublicKey(const char* pem, int length) {
  if (!pem || length <= 0) return nullptr;
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem, length));
  if (!bio) return nullptr;
  // Expects a "PUBLIC KEY" PEM block; the text of a certificate does not parse here.
  Pkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, PassphraseCallback, nullptr));
  ERR_clear_error();
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
  return key;
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// Decodes a copy of text[begin, end) with the strict decoder.
bool DecodeBlock(const char* begin, const char* end, std::vector<unsigned char>* out) {
  // The decoder counts in int, so a longer block is refused before the cast.
  if (end - begin > INT_MAX) return false;
  std::vector<char> copy(begin, end);
  int n = Base64DecodeInPlace(copy.data(), static_cast<int>(copy.size()));
  if (n <= 0) return false;
  out->assign(copy.begin(), copy.begin() + n);
  return true;
}

}  // namespace

// Checks run from cheap to costly: text layout, base64, key, then decryption. Nothing is written
// to out until the capacity test has passed, and plainLength is set only on success.
int OpenEnvelope(const char* envelope, unsigned char* out, int outCapacity, const char* keyPem,
                 int keyPemLength, const char* passphrase, int* plainLength) {
  if (!envelope || !out || !keyPem || !plainLength) return -2;
  const char* end = envelope + strlen(envelope);
  const char* dataBegin = envelope;
  while (dataBegin < end && IsLineBreak(*dataBegin)) ++dataBegin;

  // Find the empty line that ends the data block.
  const char* line = dataBegin;
  const char* afterEmpty = nullptr;
  // Walks line by line to the first empty one. For "AAAA", two line feeds and "BBBB", the first
  // line feed is at offset 4, so line becomes 5; the next is at 5 itself, so the line is empty and
  // afterEmpty is 6.
  while (line < end) {
    const char* lf = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
    // The last line was reached without an empty line before it, so there is no key block.
    if (!lf) return -2;
    const char* contentEnd = lf;
    // Drops the carriage return, so an empty line ending in CR LF is recognised as well.
    if (contentEnd > line && contentEnd[-1] == '\r') --contentEnd;
    if (contentEnd == line) {
      afterEmpty = lf + 1;
      break;
    }
    line = lf + 1;
  }
  if (!afterEmpty) return -2;
  const char* keyBegin = afterEmpty;
  while (keyBegin < end && IsLineBreak(*keyBegin)) ++keyBegin;
  // Only line breaks follow the empty line: the key block is missing.
  if (keyBegin == end) return -2;

  std::vector<unsigned char> data;
  std::vector<unsigned char> encryptedKey;
  if (!DecodeBlock(dataBegin, keyBegin, &data) || !DecodeBlock(keyBegin, end, &encryptedKey))
    return -2;

  Pkey key = ReadPrivateKey(keyPem, keyPemLength, passphrase);
  if (!key) return -2;
  // An RSA cipher text is as long as the modulus, for example 256 bytes for a 2048-bit key, so
  // other sizes cannot belong to this key.
  if (static_cast<int>(encryptedKey.size()) != EVP_PKEY_get_size(key.get())) return -2;

  // RC4 lives in OpenSSL 3's legacy provider.
  qtx::utils::security::EnsureLegacyProvider();
  // Has to come after the provider call, or the fetch may find no RC4 and return null.
  std::unique_ptr<EVP_CIPHER, CipherDeleter> rc4(EVP_CIPHER_fetch(nullptr, "RC4", nullptr));
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!rc4 || !ctx) {
    ERR_clear_error();
    return -2;
  }
  // Decrypts the RC4 key with the RSA key and sets up the cipher with it. The IV argument is null
  // because RC4 has none.
  if (EVP_OpenInit(ctx.get(), rc4.get(), encryptedKey.data(),
                   static_cast<int>(encryptedKey.size()), nullptr, key.get()) <= 0) {
    ERR_clear_error();
    return -2;
  }
  // RC4 yields as many bytes as it takes in, so the size is known before writing. The comparison
  // is strict: 100 bytes need a capacity of at least 101. A negative capacity counts as 0.
  if (data.size() >= static_cast<size_t>(outCapacity < 0 ? 0 : outCapacity)) return -2;
  int written = 0;
  if (EVP_OpenUpdate(ctx.get(), out, &written, data.data(), static_cast<int>(data.size())) != 1) {
    ERR_clear_error();
    return -2;
  }
  int last = 0;
  if (EVP_OpenFinal(ctx.get(), out + written, &last) != 1) {
    ERR_clear_error();
    return -2;
  }
  *plainLength = written + last;
  return 0;
}

// Signs the bytes as given, without hashing or adding a DigestInfo prefix. For a signature that
// VerifySignature accepts, data must already be the DER DigestInfo holding the SHA-1 digest.
int RsaPrivateEncrypt(const unsigned char* data, unsigned int dataLength, const char* keyPem,
                      int keyPemLength, const char* passphrase, unsigned char* out,
                      size_t* outLen, bool base64Output) {
  if (!data || !keyPem || !out || !outLen || dataLength == 0 || keyPemLength <= 0 || *outLen == 0)
    return -1;
  Pkey key = ReadPrivateKey(keyPem, keyPemLength, passphrase);
  if (!key) return -2;
  int k = EVP_PKEY_get_size(key.get());
  if (k <= 0 || k > kMaxRsaBytes) return -2;
  size_t capacity = *outLen;
  // An early test before the private-key operation. With k = 256 base64 output needs 512 bytes of
  // room, though the text takes 344 characters plus 6 line feeds; the exact size is tested again
  // before encoding.
  if (capacity < static_cast<size_t>(base64Output ? 2 * k : k)) return -2;
  // PKCS#1 v1.5 padding takes at least 11 bytes, so a 256-byte modulus leaves room for 245 bytes
  // of data.
  if (dataLength > static_cast<unsigned int>(k - RSA_PKCS1_PADDING_SIZE)) return -2;

  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  std::vector<unsigned char> signature(static_cast<size_t>(k));
  size_t signatureLength = signature.size();
  // No digest: the data is padded as PKCS#1 v1.5 block type 1 and raised to the private key.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_sign(ctx.get(), signature.data(), &signatureLength, data, dataLength) != 1) {
    ERR_clear_error();
    return -2;
  }
  if (!base64Output) {
    memcpy(out, signature.data(), signatureLength);
    *outLen = signatureLength;
    return 0;
  }
  if (Base64LinesSize(signatureLength) > capacity) return -2;
  *outLen = Base64EncodeLines(signature.data(), signatureLength, reinterpret_cast<char*>(out));
  return 0;
}

int VerifySignature(const unsigned char* data, size_t dataLength, const unsigned char* signature,
                    size_t signatureLength, const char* publicKeyPem, int publicKeyPemLength) {
  if (!data || !signature || !publicKeyPem) return -2;
  Pkey key = ReadPublicKey(publicKeyPem, publicKeyPemLength);
  if (!key) return -2;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // The comparison with 1 matters: EVP_DigestVerify returns 0 for a mismatch and may return a
  // negative value for other errors, which would count as true.
  int ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), signature, signatureLength, data, dataLength) == 1;
  ERR_clear_error();
  return ok ? 0 : -2;
}

int VerifyFileSignature(const char* dataPath, const char* signaturePath, const char* publicKeyPem,
                        int publicKeyPemLength) {
  if (!dataPath || !signaturePath || !publicKeyPem || publicKeyPemLength <= 0) return -2;
  File signatureFile(signaturePath, "rb");
  if (signatureFile.IsClosed()) return -2;
  File dataFile(dataPath, "rb");
  if (dataFile.IsClosed()) return -2;

  // A signature is never longer than the key's PEM text.
  std::vector<unsigned char> signature(static_cast<size_t>(publicKeyPemLength));
  // The file must hold the raw signature alone. A 2048-bit key needs exactly 256 bytes, so base64
  // text or a trailing line feed makes the check fail.
  size_t signatureLength = signatureFile.Read(signature.data(), signature.size());
  if (signatureLength == 0) return -2;

  Pkey key = ReadPublicKey(publicKeyPem, publicKeyPemLength);
  if (!key) return -2;
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, key.get()) != 1) {
    ERR_clear_error();
    return -2;
  }
  std::unique_ptr<unsigned char[]> block(new unsigned char[kFileBlock]);
  // Feeds the data in blocks, so memory use does not grow with the file.
  for (;;) {
    size_t got = dataFile.Read(block.get(), kFileBlock);
    if (got == 0) break;
    if (EVP_DigestVerifyUpdate(ctx.get(), block.get(), got) != 1) {
      ERR_clear_error();
      return -2;
    }
  }
  // Read gives 0 for an error as well as at the end, so the two are told apart here before the
  // verdict.
  if (ferror(dataFile.Handle())) return -2;
  int ok = EVP_DigestVerifyFinal(ctx.get(), signature.data(), signatureLength) == 1;
  ERR_clear_error();
  return ok ? 0 : -2;
}

}  // namespace qtx::utils::crypto
