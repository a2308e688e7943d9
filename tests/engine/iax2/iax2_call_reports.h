// The call events of an engine as one-line reports, written the same way by the test's own
// engine and by the second engine (iax2_call_peer): "created <call> <remote user> <called
// user> <known 0|1> <answer after>", "create <call>", "accepted <call> <codec> <answered>",
// "early <call>", "codec <call> <codec>", "ringing <call>", "hold <call>", "unhold <call>",
// "holddone <call> <result>" and "unholddone <call> <result>" (the completions of our own
// hold and resume), "hangup <call> <code>", "failure <call> <code>", "transfer <call>
// <number> <context>", "transferred <call>", "transferfail <call> <code>", "dtmf <call>
// <code>", "dtmfresult <call> <result>", "url <call> <text>", "codecs <call> <ids...>". The
// host's thread only.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/entries.h"

namespace iax2enginetest {

// Where the lines go; set once before the callbacks are installed.
inline void (*&ReportSink())(const std::string&) {
  static void (*sink)(const std::string&) = nullptr;
  return sink;
}

namespace reports {

inline std::string N(int64_t v) { return std::to_string(v); }
inline std::string T(const char* s) { return s == nullptr || *s == '\0' ? "-" : s; }
inline void Say(const std::string& line) {
  if (ReportSink() != nullptr) ReportSink()(line);
}

inline void OnCreate(qtx_id, qtx_id call, const char*) { Say("create " + N(int64_t(call))); }
inline void OnCreated(qtx_id, qtx_id call, const char*, const char* remoteUser, const char*, const char* calledUser,
                      int32_t answerAfter) {
  Say("created " + N(int64_t(call)) + " " + T(remoteUser) + " " + T(calledUser) + " 1 " + N(answerAfter));
}
inline void OnUnknown(qtx_id call, const char*, const char* remoteUser, const char*, const char* calledUser) {
  Say("created " + N(int64_t(call)) + " " + T(remoteUser) + " " + T(calledUser) + " 0 -1");
}
inline void OnAccepted(qtx_id call, int32_t codec, int32_t answered) {
  Say("accepted " + N(int64_t(call)) + " " + N(codec) + " " + N(answered));
}
inline void OnEarly(qtx_id call, int32_t) { Say("early " + N(int64_t(call))); }
inline void OnCodec(qtx_id call, int32_t codec) { Say("codec " + N(int64_t(call)) + " " + N(codec)); }
inline void OnRinging(qtx_id call) { Say("ringing " + N(int64_t(call))); }
inline void OnHold(qtx_id call) { Say("hold " + N(int64_t(call))); }
inline void OnUnhold(qtx_id call) { Say("unhold " + N(int64_t(call))); }
inline void OnHoldDone(qtx_id call, int64_t result) { Say("holddone " + N(int64_t(call)) + " " + N(result)); }
inline void OnUnholdDone(qtx_id call, int64_t result) { Say("unholddone " + N(int64_t(call)) + " " + N(result)); }
inline void OnHangup(qtx_id call, int32_t code) { Say("hangup " + N(int64_t(call)) + " " + N(code)); }
inline void OnFailure(qtx_id call, int32_t code) { Say("failure " + N(int64_t(call)) + " " + N(code)); }
inline void OnTransfer(qtx_id call, const char*, const char* user, const char* address) {
  Say("transfer " + N(int64_t(call)) + " " + T(user) + " " + T(address));
}
inline void OnTransferred(qtx_id call) { Say("transferred " + N(int64_t(call))); }
inline void OnTransferFailure(qtx_id call, int32_t code) { Say("transferfail " + N(int64_t(call)) + " " + N(code)); }
inline void OnDtmf(qtx_id call, int32_t code) { Say("dtmf " + N(int64_t(call)) + " " + N(code)); }
inline void OnDtmfResult(qtx_id call, int64_t result) { Say("dtmfresult " + N(int64_t(call)) + " " + N(result)); }
inline void OnUrl(qtx_id call, const char* url) { Say("url " + N(int64_t(call)) + " " + T(url)); }
inline void OnRemoteCodecs(qtx_id call, uint8_t, const int32_t* ids) {
  std::string line = "codecs " + N(int64_t(call));
  for (int i = 0; ids != nullptr && ids[i] != -1 && i < 64; ++i) line += " " + N(ids[i]);
  Say(line);
}

inline void OnRegistered(qtx_id user, const char*, int32_t, int32_t) { Say("registered " + N(int64_t(user))); }
inline void OnRegistrationFailure(qtx_id user, int32_t, int32_t code) {
  Say("regfail " + N(int64_t(user)) + " " + N(code));
}
inline void OnRetrying(qtx_id user, int32_t, int32_t seconds) {
  Say("retrying " + N(int64_t(user)) + " " + N(seconds));
}

}  // namespace reports

// Installs the report callbacks into a table made by qtxCreateCallbackTable.
inline void InstallCallReports(qtx_slot* table) {
  using namespace reports;
  table[6] = reinterpret_cast<qtx_slot>(&OnCreate);
  table[7] = reinterpret_cast<qtx_slot>(&OnCreated);
  table[8] = reinterpret_cast<qtx_slot>(&OnAccepted);
  table[9] = reinterpret_cast<qtx_slot>(&OnEarly);
  table[10] = reinterpret_cast<qtx_slot>(&OnCodec);
  table[11] = reinterpret_cast<qtx_slot>(&OnRinging);
  table[13] = reinterpret_cast<qtx_slot>(&OnHold);
  table[14] = reinterpret_cast<qtx_slot>(&OnUnhold);
  table[15] = reinterpret_cast<qtx_slot>(&OnHangup);
  table[16] = reinterpret_cast<qtx_slot>(&OnTransfer);
  table[17] = reinterpret_cast<qtx_slot>(&OnTransferred);
  table[18] = reinterpret_cast<qtx_slot>(&OnTransferFailure);
  table[19] = reinterpret_cast<qtx_slot>(&OnDtmf);
  table[20] = reinterpret_cast<qtx_slot>(&OnDtmfResult);
  table[22] = reinterpret_cast<qtx_slot>(&OnFailure);
  table[23] = reinterpret_cast<qtx_slot>(&OnUnknown);
  table[24] = reinterpret_cast<qtx_slot>(&OnUrl);
  table[76] = reinterpret_cast<qtx_slot>(&OnRemoteCodecs);
  table[98] = reinterpret_cast<qtx_slot>(&OnHoldDone);
  table[99] = reinterpret_cast<qtx_slot>(&OnUnholdDone);
}

// Account reports: "registered <user>", "regfail <user> <code>", "retrying <user> <seconds>".
inline void InstallRegistrationReports(qtx_slot* table) {
  using namespace reports;
  table[1] = reinterpret_cast<qtx_slot>(&OnRegistered);
  table[3] = reinterpret_cast<qtx_slot>(&OnRegistrationFailure);
  table[4] = reinterpret_cast<qtx_slot>(&OnRetrying);
}

// The report lines of the engine in this process, kept for the test to read (any thread).
class ReportLines {
 public:
  static void Install(qtx_slot* table) {
    ReportSink() = &Add;
    InstallCallReports(table);
  }
  static void Clear() {
    std::lock_guard lock(Mutex());
    Lines().clear();
  }
  // The lines so far that start with prefix.
  static std::vector<std::string> StartingWith(const std::string& prefix) {
    std::lock_guard lock(Mutex());
    std::vector<std::string> out;
    for (const auto& l : Lines()) {
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
  }

 private:
  static void Add(const std::string& line) {
    std::lock_guard lock(Mutex());
    Lines().push_back(line);
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
};

}  // namespace iax2enginetest
