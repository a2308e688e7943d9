// A client of the headless program's JSON-RPC API with the account list at hand, as the
// registrar rows use it: SIP accounts added and applied as a client does, their states and
// error records watched. Test thread only.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "HeadlessCallSetUp.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"

namespace headless {

// A client with the account list at hand that adds SIP accounts and watches their states.
struct RegistrarClient : AccountClient {
  std::string accounts;
  bool OpenList(int port) {
    if (!Open(port)) return false;
    accounts = Get(root, "accounts");
    return !accounts.empty();
  }
  // A SIP account added through the list (server: its outbound proxy, "" for none), with
  // its transport (0 UDP, 1 TCP, 2 TLS), a registration expiry when expiry is above 0, STUN
  // off; not applied. The object, "" when none came back.
  std::string Add(const std::string& user, const std::string& address, const std::string& password,
                  const std::string& proxy, int transport, int expiry = 0) {
    const size_t before = callbacks.size();
    const std::string reply = Execute(
        accounts, "addAccount",
        "0,\"" + user + "\",\"" + address + "\",\"" + password + "\",\"\",\"" + proxy + "\",\"\"," + kListCallback);
    if (reply.find(R"("result":0)") == std::string::npos) return "";
    const std::string account = ObjectReportedTo(callbacks, before, kListCallback);
    if (account.empty() || !Set(Get(account, "optionsSTUN"), "STUNMode", "0") ||
        !Set(account, "transportType", std::to_string(transport)))
      return "";
    if (expiry > 0 && (!Set(account, "registrationExpiryMode", "1") ||
                       !Set(account, "registrationExpiryTime", std::to_string(expiry))))
      return "";
    return account;
  }
  bool Apply(const std::string& account) {
    return Execute(account, "apply").find(R"("result":{"type":"empty"})") != std::string::npos;
  }
  // Add over UDP, then Apply: the object, "" when a step failed.
  std::string AddAndApply(const std::string& user, const std::string& address, const std::string& password,
                          const std::string& proxy) {
    const std::string account = Add(user, address, password, proxy, 0);
    return !account.empty() && Apply(account) ? account : "";
  }
  // The callbacks answered for a while; each account's state read every half second, and
  // every state that differs from `held` noted in `left` (a text per account).
  void Watch(std::chrono::seconds length, const std::vector<std::string>& watched = {}, const std::string& held = "",
             std::vector<std::string>* left = nullptr) {
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) {
      AwaitCallbacks(
          ws, callbacks, [n = callbacks.size()](const std::vector<std::string>& c) { return c.size() > n; }, 500);
      for (size_t i = 0; i < watched.size() && left != nullptr; ++i) {
        const std::string state = Get(watched[i], "state");
        if (state != held) (*left)[i] += state + " ";
      }
    }
  }
  // The error records the account's "reg_state" events handed over, in order.
  std::vector<std::string> ErrorsOf(const std::string& account) const {
    const std::string head = R"("params":[)" + std::string(kAccountCallback) + "," + account + R"(,"reg_state",)";
    std::vector<std::string> found;
    for (const std::string& c : callbacks) {
      const size_t at = c.find(head);
      if (at != std::string::npos) found.push_back(ObjectOf(c.substr(at + head.size())));
    }
    return found;
  }
  // The latest of them, or "".
  std::string ErrorOf(const std::string& account) const {
    const std::vector<std::string> errors = ErrorsOf(account);
    return errors.empty() ? "" : errors.back();
  }
};

}  // namespace headless
