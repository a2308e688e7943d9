// Request and CommonRequest (narvio_request.h).
#include "engine/narvio/narvio_request.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <atomic>
#include <fstream>
#include <sstream>

#include "engine/core/appl_event_queue.h"
#include "engine/narvio/narvio_events.h"
#include "engine/narvio/narvio_log.h"
#include "engine/narvio/narvio_service.h"
#include "utils/base/json.h"
#include "utils/base/object_id_counter.h"
#include "utils/base/serializable.h"
#include "utils/base/timer_queue.h"
#include "utils/base/url_encoding.h"

namespace qtx::narvio {

namespace {

std::atomic<long> gStallSeconds{Request::kStallSeconds};

constexpr int kRetryDelayMs = 3000;
constexpr int32_t kMaxRetries = 3;

bool IsRetryable(int code) {
  switch (code) {
    // Transport: proxy or host not resolved, connect failure, weird server reply, time-out,
    // POST error, too many redirects, send error, receive error, HTTP/2 stream, HTTP/3.
    case 5:
    case 6:
    case 7:
    case 8:
    case 28:
    case 34:
    case 47:
    case 55:
    case 56:
    case 92:
    case 95:
    // HTTP: too many requests and the transient server errors (not 501).
    case 429:
    case 500:
    case 502:
    case 503:
    case 504: return true;
    default: return false;
  }
}

}  // namespace

const char* RequestStateName(RequestState state) {
  switch (state) {
    case RequestState::Created: return "Created";
    case RequestState::Running: return "Running";
    case RequestState::Progress: return "Progress";
    case RequestState::Done: return "Done";
    case RequestState::Canceled: return "Canceled";
    case RequestState::Failed: return "Failed";
    case RequestState::Error: return "Error";
  }
  return "";
}

const char* RequestErrorName(int32_t error) {
  switch (error) {
    case E_NARVIO_REQUEST_ERROR_EMPTY_RESPONSE: return "E_NARVIO_REQUEST_ERROR_EMPTY_RESPONSE";
    case E_NARVIO_REQUEST_ERROR_PARSE_RESPONSE: return "E_NARVIO_REQUEST_ERROR_PARSE_RESPONSE";
    case E_NARVIO_REQUEST_ERROR_DESERIALIZE_RESPONSE: return "E_NARVIO_REQUEST_ERROR_DESERIALIZE_RESPONSE";
  }
  return "";
}

NarvioRequestResultInfo ToInfo(const RequestResult& r) {
  int32_t state = 0;
  switch (r.state) {
    case RequestState::Canceled: state = 1; break;
    case RequestState::Progress: state = 2; break;
    case RequestState::Failed: state = 3; break;
    case RequestState::Error: state = 4; break;
    default: state = 0; break;
  }
  return NarvioRequestResultInfo{state,     r.httpCode,    r.error, r.reason.c_str(), r.response.c_str(),
                                 r.percent, r.transferred, r.total};
}

void Request::SetStallSecondsForTesting(long seconds) { gStallSeconds = seconds; }

Request::Request(int verb, std::string address, bool reportProgress, bool postStateEvents)
    : requestId_(utils::GetObjectIdCounter().NextId()), verb_(verb), address_(std::move(address)),
      boundary_(boost::uuids::to_string(boost::uuids::random_generator()())), reportProgress_(reportProgress),
      postStateEvents_(postStateEvents) {
  utils::TimerQueue::NewOwnerId(timerOwner_);
  NARVIO_LOG(kDebug, Prefix() << "; created");
}

Request::~Request() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    StopTransfer();
  }
  NARVIO_LOG(kDebug, Prefix() << "; destroyed");
  utils::TimerQueue::ReleaseOwner(timerOwner_);
}

std::string Request::Prefix() const {
  std::ostringstream out;
  out << "Narvio request : requestId= " << AsId(requestId_);
  return out.str();
}

std::string Request::GetAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return address_;
}

RequestResult Request::GetResult() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

void Request::StopTransfer() {
  if (transfer_) {
    transfer_->Stop();
    transfer_.reset();
  }
}

bool Request::IsMultipart() const { return contentType_ == "multipart/form-data; boundary=" + boundary_; }

std::string Request::BuildParameters(int32_t kind) const {
  std::string text;
  for (const auto& [name, entry] : parameters_) {
    if (entry.first != kind) continue;
    text += utils::UrlEncodeForm(name) + "=" + utils::UrlEncodeForm(entry.second) + "&";
  }
  return text;
}

int Request::AddParameter(int32_t kind, const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (result_.state != RequestState::Created) return -2;
  if (name.empty()) {
    NARVIO_LOG(kError, Prefix() << "; AddParameter called with empty name.");
    return -1;
  }
  parameters_.emplace(name, std::make_pair(kind, value));
  return 0;
}

int Request::SetBody(const std::string& contentType, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (result_.state != RequestState::Created) return -2;
  if (contentType.empty() || body.empty()) {
    NARVIO_LOG(kError, Prefix() << "; SetBody called with empty parameters.");
    return -1;
  }
  if (!contentType_.empty()) {
    NARVIO_LOG(kError, Prefix() << "; Failed to set body because it is already set.");
    return -2;
  }
  contentType_ = contentType;
  body_ = body;
  return 0;
}

int Request::AddFormFile(const std::string& fieldName, const std::string& fileName, const std::string& contentType,
                         const std::string& filePath) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (result_.state != RequestState::Created) return -2;
  if (fieldName.empty() || fileName.empty() || contentType.empty() || filePath.empty()) {
    NARVIO_LOG(kError, "Narvio request : " << static_cast<const void*>(this) << "; requestId= " << AsId(requestId_)
                                           << "; AddFormFile called with INVALID arguments!");
    return -1;
  }
  if (!contentType_.empty() && !IsMultipart()) return -2;
  contentType_ = "multipart/form-data; boundary=" + boundary_;

  std::ifstream file(filePath, std::ios::binary);
  if (!file) {
    NARVIO_LOG(kError, Prefix() << "; Failed to open file " << fileName);
    return -2;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (!file || size < 0) {
    NARVIO_LOG(kError, Prefix() << "; Failed to seek to end of " << fileName);
    return -2;
  }
  file.seekg(0, std::ios::beg);
  std::string part;
  part.reserve(static_cast<size_t>(size) + 256);
  part += "--" + boundary_ + "\r\n";
  part += "Content-Disposition: form-data; name=\"" + fieldName + "\"; filename=\"" + fileName + "\"\r\n";
  part += "Content-Type: " + contentType + "\r\n\r\n";
  const size_t head = part.size();
  part.resize(head + static_cast<size_t>(size));
  file.read(part.data() + head, size);
  if (file.gcount() != size) {
    NARVIO_LOG(kError, Prefix() << "; Failed to read " << size << " bytes from file " << fileName);
    return -2;
  }
  part += "\r\n";
  body_ += part;
  return 0;
}

int Request::Start(const std::string& accessToken) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (result_.state == RequestState::Running || result_.state == RequestState::Done ||
      result_.state == RequestState::Canceled) {
    return -2;
  }
  StopTransfer();
  std::string url = address_;
  const std::string query = BuildParameters(Query);
  if (!query.empty()) url += "?" + query;
  auto transfer = std::make_shared<utils::CurlHttpRequest>(url, this, reportProgress_);
  transfer->SetVerifyPeer(true);
  transfer->SetFollowLocation(true);
  transfer->SetUnrestrictedAuth(false);
  transfer->SetAuthentication(utils::AllowUnsafe, std::string(), std::string());
  transfer->SetMethod(verb_, std::string());
  transfer->SetStallLimit(kStallBytesPerSecond, gStallSeconds.load());
  transfer->AddHeader("Expect", "");
  if (!accessToken.empty()) transfer->AddHeader("Authorization", "Bearer " + accessToken);
  const std::string form = BuildParameters(Form);
  if (!contentType_.empty()) {
    if (IsMultipart()) {
      // The stored parts stay as they are, so a restart sends the same bytes; the copy is
      // handed over, so a recording is held twice at most.
      std::string parts;
      parts.reserve(body_.size() + boundary_.size() + 4);
      parts.append(body_).append("--").append(boundary_).append("--");
      transfer->SetBody(contentType_, std::move(parts));
    } else {
      transfer->SetBody(contentType_, body_);
    }
  } else if (!form.empty()) {
    transfer->SetBody("application/x-www-form-urlencoded", form);
  }
  transfer_ = transfer;
  const int started = transfer->Start();
  if (started != 0) {
    NARVIO_LOG(kError, Prefix() << "; failed to start request");
    transfer_.reset();
    return started;
  }
  result_.state = RequestState::Running;
  return 0;
}

int Request::Cancel(bool silent) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (result_.state != RequestState::Created && result_.state != RequestState::Running) return -2;
  NARVIO_LOG(kError, Prefix() << "; canceling");
  StopTransfer();
  result_.state = RequestState::Canceled;
  if (silent) {
    lock.unlock();
    Service::GetInstance().SheduleEraseRequest(shared_from_this());
    return 0;
  }
  const RequestResult copy = result_;
  lock.unlock();
  OnStateChanged(copy);
  return 0;
}

void Request::OnSuccess(int statusCode, const std::string& reason, const std::string& body) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (result_.state != RequestState::Running) return;
  result_.httpCode = statusCode;
  result_.reason = reason;
  result_.response = body;
  retryCount_ = 0;
  StopTransfer();
  result_.state = RequestState::Done;
  const RequestResult copy = result_;
  lock.unlock();
  OnStateChanged(copy);
}

void Request::OnCurlFailure(int curlCode, const std::string& curlText) {
  NARVIO_LOG(kError, Prefix() << "; failed in cURL, code = " << curlCode << " text= " << curlText);
  OnFailure(curlCode, curlText, std::string());
}

void Request::OnHttpFailure(int statusCode, const std::string& reason, const std::string& body) {
  // Status and reason at error level; the body may hold private content, so only in traces.
  NARVIO_LOG(kError, Prefix() << "; HTTP error = " << statusCode << " " << reason);
  NARVIO_LOG(kDebug, Prefix() << "; HTTP error = " << statusCode << " " << reason << ", full response: \n\n" << body);
  OnFailure(statusCode, reason, body);
}

void Request::OnFailure(int code, const std::string& text, const std::string& response) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (result_.state != RequestState::Running) return;
  result_.httpCode = code;
  result_.reason = text;
  result_.response = response;
  if (retryCount_ < kMaxRetries && IsRetryable(code)) {
    result_.state = RequestState::Created;
    ++retryCount_;
    utils::TimerQueue::GetInstance().Schedule([this] { Retry(); }, timerOwner_, kRetryDelayMs);
    return;
  }
  StopTransfer();
  SetState(RequestState::Failed, lock);
}

void Request::Retry() {
  const int started = Service::GetInstance().RequestStart(requestId_);
  std::unique_lock<std::mutex> lock(mutex_);
  if (started == 0) {
    result_.httpCode = 200;
    result_.reason.clear();
    result_.response.clear();
    return;
  }
  if (result_.state != RequestState::Created) return;  // canceled meanwhile
  StopTransfer();
  SetState(RequestState::Failed, lock);
}

void Request::SetState(RequestState state, std::unique_lock<std::mutex>& lock) {
  result_.state = state;
  if (state == RequestState::Failed && result_.httpCode == 401) {
    lock.unlock();
    const int handed = Service::GetInstance().RefreshAndQueue(shared_from_this());
    lock.lock();
    if (handed == 0) return;
  }
  const RequestState now = result_.state;
  if (now >= RequestState::Done && now <= RequestState::Error) {
    const RequestResult copy = result_;
    lock.unlock();
    OnStateChanged(copy);
    lock.lock();
  }
}

int Request::OnProgress(int64_t transferred, int64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (transferred == lastTransferred_) return 0;
  lastTransferred_ = transferred;
  result_.percent = total > 0 ? transferred * 100 / total : (transferred != 0 ? -1 : 0);
  result_.transferred = transferred;
  result_.total = total;
  if (postStateEvents_) {
    RequestResult copy = result_;
    copy.state = RequestState::Progress;
    ApplEventQueue::GetInstance().Notify(new CNarvioRequestStateUpdated(requestId_, std::move(copy)));
  }
  return 0;
}

void Request::OnStateChanged(const RequestResult& result) {
  if (postStateEvents_ && result.state > RequestState::Running) {
    ApplEventQueue::GetInstance().Notify(new CNarvioRequestStateUpdated(requestId_, result));
  }
  Service::GetInstance().SheduleEraseRequest(shared_from_this());
}

void CommonRequest::OnStateChanged(const RequestResult& result) {
  RequestResult copy = result;
  switch (copy.state) {
    case RequestState::Failed: OnFailed(copy); break;
    case RequestState::Done:
      if (copy.response.empty()) {
        copy.state = RequestState::Error;
        copy.error = E_NARVIO_REQUEST_ERROR_EMPTY_RESPONSE;
        copy.reason = "Error because the response is empty.";
        OnError(copy);
        break;
      }
      try {
        OnDone(copy);
      } catch (const utils::JSON::ParsingException& e) {
        copy.state = RequestState::Error;
        copy.error = E_NARVIO_REQUEST_ERROR_PARSE_RESPONSE;
        copy.reason = e.what();
        OnError(copy);
      } catch (const utils::ExceptionBase& e) {
        copy.state = RequestState::Error;
        copy.error = E_NARVIO_REQUEST_ERROR_DESERIALIZE_RESPONSE;
        copy.reason = e.what();
        OnError(copy);
      }
      break;
    default: break;
  }
  Request::OnStateChanged(copy);
  if (copy.state == RequestState::Error) {
    NARVIO_LOG(kError, "Narvio request : requestId= " << AsId(GetRequestId()) << " OnError: error "
                                                      << RequestErrorName(copy.error) << "; reason = " << copy.reason);
  }
}

}  // namespace qtx::narvio
