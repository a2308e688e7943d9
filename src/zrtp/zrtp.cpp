// The ZRTP endpoint (zrtp.h): one mutex around the session engine of one media stream.
#include "zrtp/zrtp.h"

#include "zrtp/session.h"

namespace zrtp {

ZRTP::ZRTP(const Config& config, std::shared_ptr<ZIDCache> cache)
    : session_(std::make_unique<Session>(config, std::move(cache))), mutex_(std::make_unique<std::mutex>()) {}

ZRTP::~ZRTP() {
  mutex_.reset();
  session_.reset();
}

void ZRTP::process(const uint8_t* data, uint64_t length) {
  if (data != nullptr && length > 0) ++received_;
  std::lock_guard<std::mutex> lock(*mutex_);
  session_->process(data, length);
}

void ZRTP::start() {
  std::lock_guard<std::mutex> lock(*mutex_);
  session_->start();
}

void ZRTP::poll() {
  std::lock_guard<std::mutex> lock(*mutex_);
  session_->poll();
}

bool ZRTP::state() {
  std::lock_guard<std::mutex> lock(*mutex_);
  return session_->state();
}

bool ZRTP::getResult(ZRTPResult* result) { return session_->getResult(result); }

std::string ZRTP::failure() const { return session_->failure(); }

error_code_t ZRTP::error() {
  std::lock_guard<std::mutex> lock(*mutex_);
  return session_->localErrorCode() != 0 ? session_->localErrorCode() : session_->peerErrorCode();
}

void ZRTP::confirmSAS() {
  std::lock_guard<std::mutex> lock(*mutex_);
  session_->confirmSAS();
}

void ZRTP::rejectSAS() {
  std::lock_guard<std::mutex> lock(*mutex_);
  session_->rejectSAS();
}

}  // namespace zrtp
