// Engine user agent; see version.h.
#include "engine/core/version.h"

#include <mutex>

#include "utils/http/curl_manager.h"

namespace qtx {

namespace {

std::mutex& ProductMutex() {
  static std::mutex m;
  return m;
}
std::string& Product() {
  static std::string p = kDefaultUserAgentProduct;
  return p;
}

std::string BuildUserAgent(const std::string& product) {
  return product + " " + kEngineVersion;
}

}  // namespace

void SetUserAgentProduct(const char* product) {
  std::lock_guard<std::mutex> lock(ProductMutex());
  Product() = (product != nullptr && *product != '\0') ? product : kDefaultUserAgentProduct;
  utils::CurlManager::SetUserAgent(BuildUserAgent(Product()));
}

std::string GetUserAgent() {
  std::lock_guard<std::mutex> lock(ProductMutex());
  return BuildUserAgent(Product());
}

std::string GetUserAgentProduct() {
  std::lock_guard<std::mutex> lock(ProductMutex());
  return Product();
}

}  // namespace qtx
