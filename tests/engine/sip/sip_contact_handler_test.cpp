// SipContactHandler: the presence subscription of a watched contact on a fake DUM and a
// recorded timer: the events (53, 54, 55) of each callback, the back-off 10 → 120 s and 30 s
// after a working subscription, removal and refresh by state, the pacing of one account's
// starts, and the sender match by the whole address of record.
#include "engine/sip/sip_contact_handler.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/contact_presence_events.h"
#include "engine/core/event.h"
#include "engine/sip/sip_request_queue.h"
#include "sip/message/SipMessage.h"

namespace qtx {
namespace {

class FakeDum : public SipContactHandler::Dum {
 public:
  bool Subscribe(const SipContact& contact, uint64_t key) override {
    if (noAccount) return false;
    subscribes.push_back(contact.contactId);
    keyOf[++lastHandle] = key;
    return true;
  }
  bool KeyOf(const sip::ClientSubscriptionHandle& h, uint64_t& key) override {
    auto it = keyOf.find(h.getId());
    if (it == keyOf.end()) return false;
    key = it->second;
    return true;
  }
  void End(const sip::ClientSubscriptionHandle& h) override { ends.push_back(h.getId()); }
  void Refresh(const sip::ClientSubscriptionHandle& h) override { refreshes.push_back(h.getId()); }

  bool noAccount = false;
  uint64_t lastHandle = 0;             // each SUBSCRIBE's usage gets the next handle id
  std::map<uint64_t, uint64_t> keyOf;  // handle id → dialog-set key
  std::vector<uint64_t> subscribes;    // contact ids
  std::vector<uint64_t> ends;
  std::vector<uint64_t> refreshes;
};

// Prints each event as "<slot>:<arguments>" with the contact id replaced by "C".
struct Recorder {
  std::vector<std::string> events;
  uint64_t contact = 0;
  void Take(IEvent* event) {
    std::unique_ptr<IEvent> owned(event);
    std::vector<qtx_slot> table(kCallbackTableSlots, nullptr);
    g_recorder = this;
    table[53] = reinterpret_cast<qtx_slot>(+[](qtx_id u, qtx_id c, int32_t st, const char* note) {
      g_recorder->events.push_back("53:" + std::to_string(u) + "," + Id(c) + "," + std::to_string(st) + "," + note);
    });
    table[54] = reinterpret_cast<qtx_slot>(+[](qtx_id u, qtx_id c, int32_t code, const char* text) {
      g_recorder->events.push_back("54:" + std::to_string(u) + "," + Id(c) + "," + std::to_string(code) + "," + text);
    });
    table[55] = reinterpret_cast<qtx_slot>(
        +[](qtx_id u, qtx_id c) { g_recorder->events.push_back("55:" + std::to_string(u) + "," + Id(c)); });
    owned->Invoke(table.data());
  }
  static std::string Id(qtx_id c) { return c == g_recorder->contact ? "C" : std::to_string(c); }
  static Recorder* g_recorder;
};
Recorder* Recorder::g_recorder = nullptr;

struct Fixture {
  explicit Fixture(bool paced = false) : handler(nullptr) {
    handler.SetDialogUsageManager(&dum);
    if (paced) handler.SetRequestQueue(&queue);
    handler.SetScheduler([this](uint64_t ms, std::function<void()> task) {
      delays.push_back(static_cast<int64_t>(ms / 1000));
      timers.push_back(std::move(task));
    });
    handler.SetEventSink([this](IEvent* e) { events.Take(e); });
  }
  // Adds a watched contact; without a queue its SUBSCRIBE leaves at once.
  uint64_t Add(const char* aor = "<sip:bob@example.com>", int64_t expires = 600, uint64_t user = 7) {
    uint64_t id = 0;
    EXPECT_EQ(handler.AddContact(user, sip::NameAddr(aor), id, expires), 0);
    events.contact = id;
    return id;
  }
  sip::ClientSubscriptionHandle Last() { return sip::ClientSubscriptionHandle(registry, dum.lastHandle); }
  void FireTimers() {
    auto t = std::move(timers);
    timers.clear();
    for (auto& f : t) f();
  }

  std::shared_ptr<sip::HandleRegistry> registry = std::make_shared<sip::HandleRegistry>();
  FakeDum dum;
  SipRequestQueue queue{2};
  SipContactHandler handler;
  Recorder events;
  std::vector<int64_t> delays;
  std::vector<std::function<void()>> timers;
};

std::unique_ptr<sip::SipMessage> Make(const std::string& text) {
  auto m = sip::SipMessage::make(sip::Data(text));
  EXPECT_NE(m, nullptr);
  return m;
}

std::unique_ptr<sip::SipMessage> Notify(const std::string& state, const std::string& type = "",
                                        const std::string& body = "") {
  std::string text =
      "NOTIFY sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK2\r\nFrom: <sip:bob@h>;tag=2\r\n"
      "To: <sip:alice@h>;tag=1\r\nCall-ID: c1\r\nCSeq: 2 NOTIFY\r\nEvent: presence\r\nSubscription-State: " +
      state + "\r\n";
  if (!type.empty()) text += "Content-Type: " + type + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return Make(text);
}

std::unique_ptr<sip::SipMessage> Response(int code) {
  return Make("SIP/2.0 " + std::to_string(code) +
              " X\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK1\r\nFrom: <sip:a@h>;tag=1\r\nTo: <sip:b@h>;tag=2\r\n"
              "Call-ID: c1\r\nCSeq: 1 SUBSCRIBE\r\nContent-Length: 0\r\n\r\n");
}

std::string Pidf(const std::string& first, const std::string& firstNote, const std::string& second = "") {
  std::string doc =
      "<?xml version=\"1.0\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:bob@example.com\">"
      "<tuple id=\"a\"><status><basic>" +
      first + "</basic></status><note>" + firstNote + "</note></tuple>";
  if (!second.empty()) doc += "<tuple id=\"b\"><status><basic>" + second + "</basic></status></tuple>";
  return doc + "</presence>";
}

TEST(SipContactHandler, NotifiesReachTheApplication) {
  struct Case {
    const char* name;
    std::unique_ptr<sip::SipMessage> notify;
    bool active;
    std::vector<std::string> events;
  };
  Case cases[] = {
      {"open",
       Notify("active;expires=600", "application/pidf+xml", Pidf("open", "at my desk")),
       true,
       {"53:7,C,1,at my desk"}},
      {"closed", Notify("active", "application/pidf+xml", Pidf("closed", "gone home")), true, {"53:7,C,0,gone home"}},
      // The first tuple decides, also when a later one is open.
      {"two tuples",
       Notify("active", "application/pidf+xml", Pidf("closed", "first", "open")),
       true,
       {"53:7,C,0,first"}},
      {"no body", Notify("active"), true, {}},
      {"not PIDF", Notify("active", "text/plain", "open"), true, {}},
      {"pending", Notify("pending"), false, {"53:7,C,0,"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.Add();
    ASSERT_EQ(f.dum.subscribes.size(), 1u);
    if (c.active) {
      f.handler.onUpdateActive(f.Last(), *c.notify, false);
    } else {
      f.handler.onUpdatePending(f.Last(), *c.notify, false);
    }
    EXPECT_EQ(f.events.events, c.events);
  }
}

// Failures reported through one callback each wait 10, 20, 40, 80, 120, 120 s; after an
// active NOTIFY the next waits 30 s. Each posts 55, whatever the cause; every retry queues a
// new SUBSCRIBE.
TEST(SipContactHandler, RetriesBackOffAndNeverGiveUp) {
  Fixture f(true);
  const uint64_t id = f.Add();
  f.queue.Poll();
  ASSERT_EQ(f.dum.subscribes.size(), 1u);
  const std::vector<std::unique_ptr<sip::SipMessage>> causes = [] {
    std::vector<std::unique_ptr<sip::SipMessage>> v;
    v.push_back(Response(404));
    v.push_back(Response(403));
    v.push_back(Notify("terminated;reason=rejected"));
    v.push_back(Notify("terminated;reason=timeout"));
    v.push_back(Response(500));
    v.push_back(nullptr);
    return v;
  }();
  for (size_t i = 0; i < causes.size(); ++i) {
    f.handler.onTerminated(f.Last(), causes[i].get());
    f.FireTimers();
    f.queue.Poll();
    EXPECT_EQ(f.dum.subscribes.size(), i + 2);
  }
  EXPECT_EQ(f.delays, (std::vector<int64_t>{10, 20, 40, 80, 120, 120}));
  EXPECT_EQ(f.events.events, std::vector<std::string>(6, "55:7,C"));
  f.handler.onUpdateActive(f.Last(), *Notify("active"), false);
  // A failure through onRequestRetry and the onTerminated after it: one timer, the first delay.
  EXPECT_EQ(f.handler.onRequestRetry(f.Last(), 60, *Response(500)), -1);
  f.handler.onTerminated(f.Last(), Response(500).get());
  EXPECT_EQ(f.delays.back(), 30);
  EXPECT_EQ(f.delays.size(), 7u);
  EXPECT_EQ(f.events.events.size(), 7u);
  EXPECT_EQ(f.handler.GetContactUserId(id), 7u);
}

TEST(SipContactHandler, RemoveAndRefreshByState) {
  {
    // No presence wanted: no SUBSCRIBE, removal ends it at once.
    Fixture f;
    const uint64_t id = f.Add("<sip:bob@example.com>", -1);
    EXPECT_TRUE(f.dum.subscribes.empty());
    EXPECT_EQ(f.handler.RemoveContact(id), 0);
    EXPECT_EQ(f.events.events, (std::vector<std::string>{"54:7,C,1,"}));
    EXPECT_EQ(f.handler.RemoveContact(id), -2);
    EXPECT_EQ(f.handler.RefreshContact(id), -2);
  }
  {
    // Subscribed: an un-SUBSCRIBE; 54 only when the stack reports the end.
    Fixture f;
    const uint64_t id = f.Add();
    f.handler.onUpdateActive(f.Last(), *Notify("active"), false);
    EXPECT_EQ(f.handler.RefreshContact(id), 0);
    EXPECT_EQ(f.dum.refreshes.size(), 1u);
    EXPECT_EQ(f.handler.RemoveContact(id), 0);
    EXPECT_EQ(f.dum.ends.size(), 1u);
    EXPECT_EQ(f.handler.RemoveContact(id), 0);  // already terminating
    EXPECT_EQ(f.handler.RefreshContact(id), -2);
    EXPECT_TRUE(f.events.events.empty());
    f.handler.onTerminated(f.Last(), Notify("terminated").get());
    EXPECT_EQ(f.events.events, (std::vector<std::string>{"54:7,C,1,"}));
    EXPECT_EQ(f.handler.ContactCount(), 0u);
    // A late NOTIFY of the gone subscription is ended, without an event.
    f.handler.onUpdateActive(f.Last(), *Notify("active"), false);
    EXPECT_EQ(f.dum.ends.size(), 2u);
    EXPECT_EQ(f.events.events.size(), 1u);
  }
  {
    // In a local retry: removed at once; the timer finds nothing.
    Fixture f;
    const uint64_t id = f.Add();
    f.handler.onTerminated(f.Last(), nullptr);
    EXPECT_EQ(f.handler.RemoveContact(id), 0);
    f.FireTimers();
    EXPECT_EQ(f.dum.subscribes.size(), 1u);
    EXPECT_EQ(f.events.events, (std::vector<std::string>{"55:7,C", "54:7,C,1,"}));
  }
  {
    // Refresh in a local retry subscribes at once.
    Fixture f(true);
    const uint64_t id = f.Add();
    f.queue.Poll();
    f.handler.onTerminated(f.Last(), nullptr);
    EXPECT_EQ(f.handler.RefreshContact(id), 0);
    EXPECT_EQ(f.dum.subscribes.size(), 2u);
    f.FireTimers();  // overtaken: nothing more
    f.queue.Poll();
    EXPECT_EQ(f.dum.subscribes.size(), 2u);
  }
  {
    // RemoveContacts takes only that account's contacts.
    Fixture f;
    f.Add("<sip:bob@example.com>", -1, 7);
    f.Add("<sip:carol@example.com>", -1, 8);
    EXPECT_EQ(f.handler.RemoveContacts(7), 0);
    EXPECT_EQ(f.handler.ContactCount(), 1u);
    EXPECT_EQ(f.handler.RemoveContacts(kNoId), 0);
    EXPECT_EQ(f.handler.ContactCount(), 0u);
  }
}

// Five contacts of one account never have more than two SUBSCRIBEs in flight; a start that
// finds no account frees its slot instead of holding up the rest.
TEST(SipContactHandler, PacedStarts) {
  Fixture f(true);
  for (int i = 0; i < 5; ++i) f.Add();
  f.queue.Poll();
  EXPECT_EQ(f.dum.subscribes.size(), 2u);
  EXPECT_EQ(f.queue.InFlightCount(), 2u);
  f.handler.onUpdateActive(f.Last(), *Notify("active"), false);
  f.queue.Poll();
  EXPECT_EQ(f.dum.subscribes.size(), 3u);
  EXPECT_LE(f.queue.InFlightCount(), 2u);

  f.dum.noAccount = true;
  f.handler.onUpdateActive(f.Last(), *Notify("active"), false);
  f.queue.Poll();
  f.queue.Poll();
  EXPECT_EQ(f.queue.PendingCount(), 0u);
  EXPECT_EQ(f.queue.InFlightCount(), 1u);  // the second start, still unanswered
}

TEST(SipContactHandler, SenderMatchesTheWholeAddressOfRecord) {
  Fixture f;
  const uint64_t alice = f.Add("<sip:alice@example.com>", -1);
  f.Add("<sip:alice@example.com>", -1, 8);
  struct Case {
    const char* sender;
    uint64_t user;
    bool match;
  };
  const Case cases[] = {
      {"sip:alice@example.com", 7, true},  {"sip:alice@EXAMPLE.com", 7, true},  {"sip:alice@other.example", 7, false},
      {"sip:Alice@example.com", 7, false}, {"sip:alice@example.com", 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    uint64_t id = 0;
    sip::NameAddr address;
    const sip::NameAddr from(sip::Data(std::string("<") + c.sender + ">"));
    const int result = f.handler.FindContactByAor(c.user, from.uri(), id, address);
    EXPECT_EQ(result, c.match ? 0 : -2);
    if (c.match) EXPECT_EQ(id, alice);
  }
}

}  // namespace
}  // namespace qtx
