// Gathers the parts of received concatenated SMS (TS 23.040 §9.2.3.24.1) into whole texts.
// A message is known by (account, sender, reference, part count): the reference has only 8
// bits, so parts of different senders or accounts must never meet. An incomplete message
// goes an hour after its last part, so a later message reusing the reference starts afresh;
// a completed one is remembered as delivered for the same hour, so that a late repeat of one
// of its parts is acknowledged but not delivered twice. The caller supplies the clock and
// calls Expire from its timer. Used by the SMS handling on the SIP thread; not thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace qtx {

class SmsReassembly {
 public:
  static constexpr int64_t kLifetimeMs = 3600 * 1000;
  static constexpr uint32_t kMaxParts = 255;

  struct Key {
    uint64_t account = 0;  // the user id of the account the parts reached
    std::string sender;   // TP-OA
    uint32_t reference = 0;
    uint32_t parts = 0;
    bool operator<(const Key& o) const {
      return std::tie(account, sender, reference, parts) < std::tie(o.account, o.sender, o.reference, o.parts);
    }
  };

  enum class Outcome {
    kStored,            // kept; more parts to come
    kCompleted,         // this part completed the message: text holds it, joined in part order
    kDuplicate,         // a part already held: its first text stays
    kAlreadyDelivered,  // a part of a message already completed: acknowledge, do not deliver
    kInvalid,           // no part count, or a part number outside 1..count
  };

  struct Result {
    Outcome outcome = Outcome::kInvalid;
    std::string text;
  };

  Result Add(const Key& key, uint32_t number, const std::string& text, int64_t now_ms);

  // Forgets incomplete messages and delivered marks whose last part is kLifetimeMs old;
  // logs one line per incomplete message dropped and returns how many were dropped.
  size_t Expire(int64_t now_ms);
  // Forgets everything held for the account (it has gone).
  void ForgetAccount(uint64_t account);
  // When Expire next has work, or -1 when nothing is held.
  int64_t NextExpiryMs() const;
  // Incomplete messages held.
  size_t Pending() const;

  static const char* OutcomeName(Outcome outcome);

 private:
  struct Message {
    std::vector<std::string> texts;  // by part number - 1
    std::vector<bool> present;
    uint32_t received = 0;
    bool delivered = false;
    int64_t lastPartMs = 0;
  };
  std::map<Key, Message> messages_;
};

}  // namespace qtx
