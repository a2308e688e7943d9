// NarvioStandIn (narvio_stand_in.h).
#include "engine/narvio/narvio_stand_in.h"

#include <stdlib.h>

#include "utils/base/url_encoding.h"

namespace vorlan_test {

NarvioStandIn::NarvioStandIn() {
  if (!pki_.ok) return;
  setenv("SSL_CERT_FILE", pki_.caCert.c_str(), 1);
  server_ = std::make_unique<TestHttpServer>([this](const HttpRequestSeen& r) { return Answer(r); }, pki_.leafCert,
                                             pki_.leafKey);
  SetDiscovery(Base() + "oauth/device", Base() + "oauth/token");
  Script("/oauth/device", {Json(200, R"({"device_code":"dev-code","user_code":"UC-42",)"
                                     R"("verification_uri_complete":"https://verify.example/UC-42","interval":1})")});
}

NarvioStandIn::~NarvioStandIn() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.clear();
  }
  released_.notify_all();
  server_.reset();
}

void NarvioStandIn::Hold(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_.insert(path);
}

void NarvioStandIn::Release(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase(path);
  }
  released_.notify_all();
}

std::string NarvioStandIn::Base() const { return server_->BaseUrl() + "/"; }

void NarvioStandIn::Script(const std::string& path, std::vector<HttpReply> replies) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_[path] = std::deque<HttpReply>(replies.begin(), replies.end());
}

void NarvioStandIn::SetDiscovery(const std::string& deviceEndpoint, const std::string& tokenEndpoint) {
  Script("/.well-known/openid-configuration", {Json(200, "{\"device_authorization_endpoint\":\"" + deviceEndpoint +
                                                             "\",\"token_endpoint\":\"" + tokenEndpoint + "\"}")});
}

HttpReply NarvioStandIn::Json(int status, const std::string& body) {
  const char* reason = status == 200   ? "OK"
                       : status == 400 ? "Bad Request"
                       : status == 401 ? "Unauthorized"
                       : status == 503 ? "Service Unavailable"
                                       : "Status";
  return HttpReply::Make(status, reason, body, {{"Content-Type", "application/json"}});
}

std::string NarvioStandIn::TokensJson(const std::string& access, const std::string& refresh) {
  return "{\"access_token\":\"" + access + "\",\"refresh_token\":\"" + refresh + "\",\"token_type\":\"Bearer\"}";
}

HttpReply NarvioStandIn::Answer(const HttpRequestSeen& request) {
  NarvioSeen seen{request, request.target, "", std::chrono::steady_clock::now()};
  if (const size_t q = request.target.find('?'); q != std::string::npos) {
    seen.path = request.target.substr(0, q);
    seen.query = request.target.substr(q + 1);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  seen_.push_back(seen);
  released_.wait(lock, [&] { return held_.count(seen.path) == 0; });
  auto it = script_.find(seen.path);
  if (it == script_.end() || it->second.empty()) return Json(404, R"({"error":"not_found"})");
  HttpReply reply = it->second.front();
  if (it->second.size() > 1) it->second.pop_front();
  return reply;
}

std::vector<NarvioSeen> NarvioStandIn::Seen() {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

std::vector<NarvioSeen> NarvioStandIn::Seen(const std::string& path) {
  std::vector<NarvioSeen> out;
  for (auto& s : Seen()) {
    if (s.path == path) out.push_back(s);
  }
  return out;
}

bool NarvioStandIn::WaitFor(const std::string& path, size_t count, int timeoutMs) {
  return WaitUntil([&] { return Seen(path).size() >= count; }, timeoutMs);
}

std::vector<std::string> FormPairs(const std::string& body) {
  std::vector<std::string> pairs;
  size_t start = 0;
  while (start < body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    pairs.push_back(body.substr(start, end - start));
    start = end + 1;
  }
  return pairs;
}

std::map<std::string, std::string> ParseForm(const std::string& body) {
  std::map<std::string, std::string> out;
  for (const std::string& pair : FormPairs(body)) {
    const size_t eq = pair.find('=');
    out[qtx::utils::UrlDecodeForm(pair.substr(0, eq))] =
        eq == std::string::npos ? std::string() : qtx::utils::UrlDecodeForm(pair.substr(eq + 1));
  }
  return out;
}

std::vector<MultipartPart> ParseMultipart(const std::string& contentType, const std::string& body, int* closings) {
  std::vector<MultipartPart> parts;
  *closings = 0;
  const std::string key = "boundary=";
  const size_t b = contentType.find(key);
  if (b == std::string::npos) return parts;
  const std::string delimiter = "--" + contentType.substr(b + key.size());
  size_t pos = 0;
  while ((pos = body.find(delimiter, pos)) != std::string::npos) {
    pos += delimiter.size();
    if (body.compare(pos, 2, "--") == 0) {
      ++*closings;
      pos += 2;
      continue;
    }
    if (body.compare(pos, 2, "\r\n") != 0) break;
    pos += 2;
    const size_t headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) break;
    MultipartPart part;
    size_t line = pos;
    while (line < headEnd) {
      size_t eol = body.find("\r\n", line);
      if (eol > headEnd) eol = headEnd;
      const std::string header = body.substr(line, eol - line);
      const size_t colon = header.find(':');
      if (colon != std::string::npos) {
        std::string value = header.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        if (header.compare(0, colon, "Content-Disposition") == 0) part.disposition = value;
        if (header.compare(0, colon, "Content-Type") == 0) part.contentType = value;
      }
      line = eol + 2;
    }
    const size_t dataStart = headEnd + 4;
    const size_t next = body.find("\r\n" + delimiter, dataStart);
    if (next == std::string::npos) break;
    part.body = body.substr(dataStart, next - dataStart);
    parts.push_back(std::move(part));
    pos = next + 2;
  }
  return parts;
}

}  // namespace vorlan_test
