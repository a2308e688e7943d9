// Fetch registry and the by-id operations; see fetch_manager.h.
#include "utils/http/fetch_manager.h"

#include <atomic>
#include <cstring>
#include <string>

#include "utils/base/logger.h"
#include "utils/http/curl_manager.h"
#include "utils/http/http_text.h"

namespace qtx::utils {
namespace {

// A text argument with its length rule; false for a null text or a negative length.
bool TextArg(const char* text, int length, std::string& out) {
  if (text == nullptr || length < 0) return false;
  out = length == 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
  return true;
}

// False once the registry is gone at exit, so that an outcome still being delivered on the
// timer queue then does not reach into it.
std::atomic<bool> registryAlive{false};

}  // namespace

FetchManager& FetchManager::GetInstance() {
  static FetchManager instance;
  return instance;
}

// Requests released at exit still talk to the transfer manager and the timer queue:
// creating those first makes them outlive this registry.
FetchManager::FetchManager() {
  CurlManager::GetInstance();
  registryAlive.store(true);
}

FetchManager::~FetchManager() { registryAlive.store(false); }

std::shared_ptr<FetchRequest> FetchManager::Find(uint64_t fetchId) {
  auto found = requests_.find(fetchId);
  if (found == requests_.end()) {
    QTX_UTILS_LOG(logger::kDebug, "GetFetchRequest: FetchRequest " << IdText(fetchId) << " does not exists");
    return nullptr;
  }
  return found->second;
}

std::shared_ptr<FetchRequest> FetchManager::GetFetchRequest(uint64_t fetchId) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Find(fetchId);
}

size_t FetchManager::GetRequestCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

int FetchManager::FetchCreate(int method, const char* url, bool skipVerification, FetchHandler* handler,
                              uint64_t userData, uint64_t* fetchId) {
  if (url == nullptr || fetchId == nullptr) return -1;
  auto request = std::make_shared<FetchRequest>(url, handler, userData);
  *fetchId = request->GetId();
  request->SetMethod(method, std::string());
  if (skipVerification) request->SetVerifyPeer(false);
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.emplace(request->GetId(), std::move(request));
  return 0;
}

int FetchManager::AddUrlParam(uint64_t fetchId, const char* name, const char* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  QTX_UTILS_LOG(logger::kDebug, "AddUrlParam: id= " << IdText(fetchId) << ", name= " << (name ? name : ""));
  auto request = Find(fetchId);
  if (!request) return -2;
  if (name == nullptr || value == nullptr) return -1;
  return request->AddUrlParam(name, value);
}

int FetchManager::AddHeader(uint64_t fetchId, const char* name, const char* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string headerName = name ? name : "";
  QTX_UTILS_LOG(logger::kDebug, "AddHeader: id= " << IdText(fetchId) << ", name= " << headerName << ", value= "
                                                  << (IsCredentialHeader(headerName) ? "<hidden>"
                                                                                     : (value ? value : "")));
  auto request = Find(fetchId);
  if (!request) return -2;
  if (name == nullptr || value == nullptr) return -1;
  request->AddHeader(name, value);
  return 0;
}

int FetchManager::FetchSetUserAgent(uint64_t fetchId, const char* userAgent) {
  std::lock_guard<std::mutex> lock(mutex_);
  QTX_UTILS_LOG(logger::kDebug,
                "FetchSetUserAgent: id= " << IdText(fetchId) << ", userAgent= " << (userAgent ? userAgent : ""));
  auto request = Find(fetchId);
  if (!request) return -2;
  if (userAgent == nullptr) return -1;
  request->SetUserAgent(userAgent);
  return 0;
}

int FetchManager::SetBody(uint64_t fetchId, const char* contentType, const char* body, int bodyLength) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The body may carry credentials or personal data: only its size is logged.
  QTX_UTILS_LOG(logger::kDebug, "SetBody: id= " << IdText(fetchId) << ", contentType= "
                                                << (contentType ? contentType : "") << ", body= ("
                                                << (bodyLength < 0 ? 0 : bodyLength) << " bytes)");
  auto request = Find(fetchId);
  if (!request) return -2;
  if (contentType == nullptr || bodyLength < 0 || (body == nullptr && bodyLength > 0)) return -1;
  const std::string content = bodyLength == 0 ? std::string() : std::string(body, static_cast<size_t>(bodyLength));
  return request->SetBody(contentType, content);
}

int FetchManager::FetchSetAuthentication(uint64_t fetchId, int flags, const char* userName, const char* password) {
  std::lock_guard<std::mutex> lock(mutex_);
  QTX_UTILS_LOG(logger::kDebug, "FetchSetAuthentication: id= " << IdText(fetchId) << ", flags= "
                                                               << FetchAuthFlagsName(flags) << ", username= "
                                                               << (userName ? userName : ""));
  auto request = Find(fetchId);
  if (!request) return -2;
  if (userName == nullptr || password == nullptr) return -1;
  request->SetAuthentication(flags, userName, password);
  return 0;
}

int FetchManager::SetProxy(uint64_t fetchId, int flags, const char* proxyUrl, const char* userName,
                           const char* password) {
  std::lock_guard<std::mutex> lock(mutex_);
  QTX_UTILS_LOG(logger::kDebug, "SetProxy: id= " << IdText(fetchId) << ", url= " << (proxyUrl ? proxyUrl : "")
                                                 << ", flags= " << FetchAuthFlagsName(flags)
                                                 << ", username= " << (userName ? userName : ""));
  auto request = Find(fetchId);
  if (!request) return -2;
  if (proxyUrl == nullptr || userName == nullptr || password == nullptr) return -1;
  request->SetProxy(proxyUrl);
  request->SetProxyAuthentication(flags, userName, password);
  return 0;
}

int FetchManager::AddFormField(uint64_t fetchId, const char* name, int nameLength, const char* value,
                               int valueLength, const char* contentType) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string fieldName;
  const bool nameOk = TextArg(name, nameLength, fieldName);
  QTX_UTILS_LOG(logger::kDebug, "AddFormField: id= " << IdText(fetchId) << ", name= " << fieldName);
  auto request = Find(fetchId);
  if (!request) return -2;
  std::string fieldValue;
  if (!nameOk || !TextArg(value, valueLength, fieldValue) || contentType == nullptr) return -1;
  return request->AddFormField(fieldName, fieldValue, contentType);
}

int FetchManager::AddFormFile(uint64_t fetchId, const char* name, int nameLength, const char* fileName,
                              int fileNameLength, const char* contentType, const char* path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto request = Find(fetchId);
  if (!request) return -2;
  std::string fieldName;
  std::string partFileName;
  if (!TextArg(name, nameLength, fieldName) || !TextArg(fileName, fileNameLength, partFileName) ||
      path == nullptr) {
    return -1;
  }
  return request->AddFormFile(fieldName, partFileName, path);
}

int FetchManager::AddFormFileDirect(uint64_t fetchId, const char* name, int nameLength, const char* fileName,
                                    int fileNameLength, const char* contentType, const void* data,
                                    int dataLength) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string fieldName;
  const bool nameOk = TextArg(name, nameLength, fieldName);
  QTX_UTILS_LOG(logger::kDebug, "AddFormFileDirect: id= " << IdText(fetchId) << ", name= " << fieldName);
  auto request = Find(fetchId);
  if (!request) return -2;
  std::string partFileName;
  if (!nameOk || !TextArg(fileName, fileNameLength, partFileName) || dataLength < 0 ||
      (data == nullptr && dataLength > 0)) {
    return -1;
  }
  const std::string content =
      dataLength == 0 ? std::string() : std::string(static_cast<const char*>(data), static_cast<size_t>(dataLength));
  return request->AddFormFileDirect(fieldName, partFileName, content);
}

int FetchManager::FetchStart(uint64_t fetchId) {
  std::lock_guard<std::mutex> lock(mutex_);
  QTX_UTILS_LOG(logger::kDebug, "FetchStart: " << IdText(fetchId));
  auto request = Find(fetchId);
  if (!request) return -2;
  return request->Start();
}

int FetchManager::FetchCancel(uint64_t fetchId) {
  std::lock_guard<std::mutex> lock(mutex_);
  QTX_UTILS_LOG(logger::kDebug, "FetchCancel: " << IdText(fetchId));
  auto request = Find(fetchId);
  if (!request) return -2;
  return request->Stop();
}

void FetchManager::ReleaseFinished(uint64_t fetchId) {
  // After the registry was destroyed at exit, GetInstance would hand out a dead object.
  if (registryAlive.load()) GetInstance().Release(fetchId);
}

void FetchManager::Release(uint64_t fetchId) {
  std::shared_ptr<FetchRequest> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = requests_.find(fetchId);
    if (found == requests_.end() || found->second->GetState() == CurlHttpRequest::Working) return;
    released = std::move(found->second);
    requests_.erase(found);
  }
  // `released` may be the last owner: the request then goes here, outside the lock.
}

}  // namespace qtx::utils
