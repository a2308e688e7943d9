// application/watcherinfo+xml body (RFC 3858): who watches our presence and in which state
// each watcher's subscription is, received in NOTIFYs of the "presence.winfo" subscription.
// Receive only: nothing is written from the fields. One thread per object.
#pragma once

#include <cstdint>
#include <vector>

#include "sip/message/Contents.h"
#include "sip/message/Uri.h"

namespace sip {

class WatcherinfoContents : public Contents {
 public:
  enum State : int32_t { kFull = 0, kPartial = 1 };
  enum Status : int32_t { kPending = 0, kActive, kWaiting, kTerminated };
  enum Event : int32_t { kSubscribe = 0, kApproved, kDeactivated, kProbation, kRejected, kTimeout, kGiveup, kNoresource };

  struct Watcher {
    Uri uri;  // empty when the element has no text
    Data displayName;
    Status status = kPending;
    Event event = kSubscribe;
    uint64_t expiration = 0;          // seconds, 0 when absent
    Data id;
    uint64_t durationSubscribed = 0;  // seconds, 0 when absent
  };

  struct WatcherList {
    Uri resource;
    Data package;
    std::vector<Watcher> watchers;  // document order
  };

  WatcherinfoContents() : Contents(getStaticType()) {}
  WatcherinfoContents(const HeaderFieldValue& hfv, const Mime& type) : Contents(hfv, type) {}
  WatcherinfoContents(const WatcherinfoContents& other) = default;
  WatcherinfoContents& operator=(const WatcherinfoContents& other) = default;

  static const Mime& getStaticType();
  static bool init();
  std::unique_ptr<Contents> clone() const override { return std::make_unique<WatcherinfoContents>(*this); }
  const char* errorContext() const override { return "watcherinfo"; }

  int32_t version() const { checkParsed(); return version_; }
  State state() const { checkParsed(); return state_; }
  const std::vector<WatcherList>& watcherLists() const { checkParsed(); return lists_; }

  // Throws ParseException (context "watcherinfo", or the URI's) for every broken rule.
  void parse(ParseBuffer& pb) override;
  // Writes nothing: we never send watcher information.
  void encodeParsed(std::ostream&) const override {}

 private:
  int32_t version_ = 0;
  State state_ = kFull;
  std::vector<WatcherList> lists_;
};

}  // namespace sip
