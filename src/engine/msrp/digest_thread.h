// Digest of one file computed on a thread of its own, so that offering a large file does not
// hold up the SIP call manager's thread. An MSRP call starts one when it offers a file whose
// hash it must compute; the completion runs on the digest thread, and the owner reads the
// result only after joining the thread.
#pragma once

#include <cstdint>
#include <functional>

#include "sip/base/Data.h"
#include "sip/base/ThreadIf.h"

namespace qtx {

class DigestThread : public sip::ThreadIf {
 public:
  using Completion = std::function<void()>;

  // Largest read; one buffer of this size (or the file's, when smaller) is reused.
  static constexpr uint64_t kBlockSize = 1048576;

  // digestType: 0 MD5, 1 SHA-1, 2 RIPEMD-160, 3 SHA-256 (DigestTypeEnum_tag); any other
  // value fails. completion is called once when the thread ends, unless a shutdown was
  // asked for; it must not be empty. Nothing starts yet.
  DigestThread(const sip::Data& path, int32_t digestType, Completion completion);
  // Asks a running thread to stop and waits for it, so its body never runs on a freed
  // object. Not to be destroyed from the completion itself.
  ~DigestThread() override;

  // Starts the thread, named after the path. False when it is already running.
  bool Start();

  // Read these after join().
  const sip::Data& GetPath() const { return m_path; }
  int32_t GetDigestType() const { return m_digestType; }
  // The digest bytes (16, 20, 20 or 32) after success; empty otherwise.
  const sip::Data& GetDigest() const { return m_digest; }
  // -2 until the digest has been computed, then 0.
  int32_t GetResult() const { return m_result; }

 protected:
  void thread() override;

 private:
  sip::Data m_path;        // the file to hash
  int32_t m_digestType;    // a DigestTypeEnum_tag value
  sip::Data m_digest;      // written by the thread only
  Completion m_completion;  // called on the digest thread
  int32_t m_result = -2;
};

}  // namespace qtx
