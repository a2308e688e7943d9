// A stand-in for the Narvio service over HTTPS on a loopback port: a test CA made with the
// openssl tool (named to the client by SSL_CERT_FILE), the discovery document, the device
// authorization and token endpoints and the "api/v1/..." routes, answering from a script
// per path (the last reply of a path repeats) and recording every request with its arrival
// time. Also parses form bodies and multipart bodies for the checks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "utils/http/test_server.h"

namespace vorlan_test {

struct NarvioSeen {
  HttpRequestSeen request;
  std::string path;   // target without the query
  std::string query;  // after "?", empty when none
  std::chrono::steady_clock::time_point at;
};

struct MultipartPart {
  std::string disposition;  // the Content-Disposition value
  std::string contentType;
  std::string body;
};

class NarvioStandIn {
 public:
  // Sets SSL_CERT_FILE to the test CA for the whole process.
  NarvioStandIn();
  ~NarvioStandIn();
  bool Ok() const { return pki_.ok && server_ != nullptr; }

  // "https://127.0.0.1:<port>/"
  std::string Base() const;
  // The replies of one path in order; the last one repeats.
  void Script(const std::string& path, std::vector<HttpReply> replies);
  // The discovery document with these endpoints (defaults: this stand-in's own).
  void SetDiscovery(const std::string& deviceEndpoint, const std::string& tokenEndpoint);

  // Requests of that path wait (after being recorded) until Release; the destructor releases.
  void Hold(const std::string& path);
  void Release(const std::string& path);

  std::vector<NarvioSeen> Seen();
  std::vector<NarvioSeen> Seen(const std::string& path);
  // Waits (bounded) until `count` requests of that path arrived.
  bool WaitFor(const std::string& path, size_t count, int timeoutMs = 30000);

  static HttpReply Json(int status, const std::string& body);
  static std::string TokensJson(const std::string& access, const std::string& refresh);

 private:
  HttpReply Answer(const HttpRequestSeen& request);

  TestPki pki_;
  std::unique_ptr<TestHttpServer> server_;
  std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> held_;
  std::map<std::string, std::deque<HttpReply>> script_;
  std::vector<NarvioSeen> seen_;
};

// name → value of an "application/x-www-form-urlencoded" body, decoded.
std::map<std::string, std::string> ParseForm(const std::string& body);
// The raw pair texts of a form body in order (to check the encoding itself).
std::vector<std::string> FormPairs(const std::string& body);
// The parts of a multipart body; `closings` gets the number of closing delimiters.
std::vector<MultipartPart> ParseMultipart(const std::string& contentType, const std::string& body, int* closings);

}  // namespace vorlan_test
