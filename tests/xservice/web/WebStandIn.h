// A TLS stand-in of a provider's token endpoint and API for the web-source rows: the test CA
// is made with openssl in a temporary folder and named by $SSL_CERT_FILE while the stand-in
// lives; each path answers from its own script of replies, then with its last reply, and
// every request is recorded.
#pragma once

#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utils/http/test_server.h"

class WebStandIn {
 public:
  WebStandIn() {
    const char* old = std::getenv("SSL_CERT_FILE");
    if (old) oldBundle_ = old;
    hadBundle_ = old != nullptr;
    if (!pki_.ok) return;
    ::setenv("SSL_CERT_FILE", pki_.caCert.c_str(), 1);
    server_ = std::make_unique<vorlan_test::TestHttpServer>(
        [this](const vorlan_test::HttpRequestSeen& seen) { return Answer(seen); }, pki_.leafCert, pki_.leafKey);
  }
  ~WebStandIn() {
    server_.reset();
    if (hadBundle_) {
      ::setenv("SSL_CERT_FILE", oldBundle_.c_str(), 1);
    } else {
      ::unsetenv("SSL_CERT_FILE");
    }
  }
  bool Ok() const { return server_ && server_->Listening(); }
  std::string Url(const std::string& path) const { return server_->BaseUrl() + path; }
  const vorlan_test::TestPki& Pki() const { return pki_; }

  // Queues replies for a path (the request target without its query).
  void Script(const std::string& path, std::vector<vorlan_test::HttpReply> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& r : replies) scripts_[path].push_back(std::move(r));
  }
  // Answers a path through a function of the test instead of a script.
  void Respond(const std::string& path, std::function<vorlan_test::HttpReply(const vorlan_test::HttpRequestSeen&)> f) {
    std::lock_guard<std::mutex> lock(mutex_);
    responders_[path] = std::move(f);
  }
  static vorlan_test::HttpReply Json(int status, const std::string& body) {
    return vorlan_test::HttpReply::Make(status, status == 200 ? "OK" : "Refused", body,
                                        {{"Content-Type", "application/json"}});
  }
  // The requests to a path (target without query), in order.
  std::vector<vorlan_test::HttpRequestSeen> RequestsTo(const std::string& path) {
    std::vector<vorlan_test::HttpRequestSeen> out;
    for (const auto& r : server_->Requests()) {
      if (r.target.substr(0, r.target.find('?')) == path) out.push_back(r);
    }
    return out;
  }
  std::vector<vorlan_test::HttpRequestSeen> Requests() { return server_->Requests(); }

 private:
  vorlan_test::HttpReply Answer(const vorlan_test::HttpRequestSeen& seen) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string path = seen.target.substr(0, seen.target.find('?'));
    auto responder = responders_.find(path);
    if (responder != responders_.end()) return responder->second(seen);
    auto it = scripts_.find(path);
    if (it == scripts_.end() || it->second.empty()) return vorlan_test::HttpReply::Make(404, "Not Found", "");
    vorlan_test::HttpReply reply = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return reply;
  }

  vorlan_test::TestPki pki_;
  std::string oldBundle_;
  bool hadBundle_ = false;
  std::mutex mutex_;
  std::map<std::string, std::deque<vorlan_test::HttpReply>> scripts_;
  std::map<std::string, std::function<vorlan_test::HttpReply(const vorlan_test::HttpRequestSeen&)>> responders_;
  std::unique_ptr<vorlan_test::TestHttpServer> server_;
};
