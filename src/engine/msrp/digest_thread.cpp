// File digest on its own thread; see digest_thread.h.
#include "engine/msrp/digest_thread.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "engine/msrp/msrp_manager_log.h"
#include "utils/base/file.h"
#include "utils/security/crypto.h"

namespace qtx {

namespace {

namespace crypto = utils::crypto;

const EVP_MD* DigestOf(int32_t digestType) {
  switch (digestType) {
    case crypto::DigestMD5: return EVP_md5();
    case crypto::DigestSHA1: return EVP_sha1();
    case crypto::DigestRIPEMD160: return EVP_ripemd160();
    case crypto::DigestSHA256: return EVP_sha256();
    default: return nullptr;
  }
}

// Reads the whole open file into the initialised context and finishes the digest into
// out. False, logged, for every failure and for a shutdown asked for before the end.
bool HashOpenFile(EVP_MD_CTX* context, utils::File& file, const sip::Data& path, const sip::ThreadIf& owner,
                  sip::Data& out) {
  if (file.IsClosed()) {
    MSRPM_LOG(kError, "Failed to open " << path << " for reading");
    return false;
  }
  if (!file.Seek(0, SEEK_END)) {
    MSRPM_LOG(kError, "Failed to seek to end of " << path);
    return false;
  }
  const int64_t size = file.Tell();
  if (size < 0) {
    MSRPM_LOG(kError, "Failed to obtain file size of " << path);
    return false;
  }
  if (!file.Seek(0, SEEK_SET)) {
    MSRPM_LOG(kError, "Failed to seek to beginning of " << path);
    return false;
  }

  std::vector<unsigned char> block(
      static_cast<size_t>(std::clamp<uint64_t>(static_cast<uint64_t>(size), 1, DigestThread::kBlockSize)));
  uint64_t remaining = static_cast<uint64_t>(size);
  while (remaining > 0 && !owner.isShutdown()) {
    // Never more than the size told at the start: a file that grows meanwhile is hashed
    // as it was when the offer was made.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), remaining));
    const size_t got = file.Read(block.data(), want);
    if (got > 0 && EVP_DigestUpdate(context, block.data(), got) != 1) {
      MSRPM_LOG(kError, "EVP_DigestUpdate failed");
      break;
    }
    remaining -= got;
    if (got < want) break;
  }
  if (remaining > 0) {
    MSRPM_LOG(kError, "Could not read the entire file");
    return false;
  }

  unsigned char digest[64];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context, digest, &length) != 1) {
    MSRPM_LOG(kError, "EVP_DigestFinal_ex failed");
    return false;
  }
  out.assign(reinterpret_cast<const char*>(digest), length);
  return true;
}

}  // namespace

DigestThread::DigestThread(const sip::Data& path, int32_t digestType, Completion completion)
    : m_path(path), m_digestType(digestType), m_completion(std::move(completion)) {
  MSRPM_LOG(kDebug, "DigestThread " << static_cast<const void*>(this));
}

DigestThread::~DigestThread() {
  MSRPM_LOG(kDebug, "~DigestThread " << static_cast<const void*>(this));
  // The base would stop the thread only after these members are gone.
  shutdown();
  join();
}

bool DigestThread::Start() { return run(m_path.str()); }

void DigestThread::thread() {
  MSRPM_LOG(kDebug, ">>thread" << static_cast<const void*>(this));

  utils::File file(m_path.c_str(), "r");
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const EVP_MD* md = DigestOf(m_digestType);
  if (md == nullptr) MSRPM_LOG(kError, "Invalid digest type " << m_digestType);

  if (context == nullptr || EVP_DigestInit_ex(context, md, nullptr) != 1) {
    MSRPM_LOG(kError, "EVP_DigestInit_ex failed");
  } else if (HashOpenFile(context, file, m_path, *this, m_digest)) {
    m_result = 0;
  }

  EVP_MD_CTX_free(context);
  file.Close();

  if (!isShutdown() && m_completion) m_completion();
  MSRPM_LOG(kDebug, "<<thread " << static_cast<const void*>(this));
}

}  // namespace qtx
