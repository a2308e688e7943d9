// CHubBasic: sends one hub command (an HTTP GET under "Spokes/") and keeps its parsed JSON
// reply. One re-entrant lock serialises the requests of the host's thread and the polling
// thread; a command method holds it across its requests, its recoveries and the reading of
// the reply, so no other request replaces the reply before its caller has read it.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "plugins/headlink-rest/CurlHelper.h"
#include "plugins/headlink-rest/JanssonHelper.h"

class CHubBasic {
 public:
  CHubBasic();
  ~CHubBasic();
  CHubBasic(const CHubBasic&) = delete;
  CHubBasic& operator=(const CHubBasic&) = delete;

  // True when the hub answered and "isError" is absent or false. The reply stays readable
  // after a refused request, so that its "Err" can be examined.
  bool SendCommand(const std::string& command);
  // Appends the percent-encoded value; false (nothing appended) when it cannot be encoded.
  bool AddUrlEscapeToString(std::string& text, const std::string& value);
  bool Info();
  bool AudioState(int state);
  bool DeviceRing(bool enabled);

  // The last request failed.
  bool Failed() const { return failed_; }
  CCurlHelper& Transfer() { return curl_; }
  const CJanssonHelper& Reply() const { return reply_; }
  std::recursive_mutex& Lock() { return lock_; }

 protected:
  // "isError" true and an "Err" object whose member name has the compact text value.
  bool ErrorSays(const char* name, const std::string& value) const;
  // Member name of the "Err" object of a reply with "isError" true; null otherwise.
  json_t* ErrorMember(const char* name) const;
  void ClearFailed() { failed_ = false; }

 private:
  FILE* replyFile_ = nullptr;  // anonymous, replaced for every request
  CCurlHelper curl_;
  std::recursive_mutex lock_;
  CJanssonHelper reply_;
  bool failed_ = false;
};
