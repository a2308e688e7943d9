// SipContactHandler: the presence subscription of a watched contact on a fake DUM and a
// recorded timer: the events (53, 54, 55) of each callback, the back-off 10 → 120 s and 30 s
// after a working subscription, removal and refresh by state, the pacing of one account's
// starts, the sender match by the whole address of record, the texts' answers and the
// charsets of received texts.
#include "engine/sip/sip_contact_handler.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/contact_chat_events.h"
#include "engine/core/contact_presence_events.h"
#include "engine/core/engine_events.h"
#include "engine/core/event.h"
#include "engine/sip/one_account.h"
#include "engine/sip/sip_request_queue.h"
#include "engine/sip/sip_user.h"
#include "sip/message/SipMessage.h"

namespace qtx {
namespace {

using sipenginetest::OneAccount;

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
  bool OpenPager(const SipContact&, sip::ClientPagerMessageHandle& pager, const sip::SipMessage* sameAs) override {
    if (noAccount) return false;
    pager = sip::ClientPagerMessageHandle(registry, ++lastPager);
    if (sameAs != nullptr)
      sameRequests[lastPager] = std::string(sameAs->header(sip::h_CallId).value().c_str()) + " " +
                                std::to_string(sameAs->header(sip::h_CSeq).sequence());
    return true;
  }
  bool Page(const sip::ClientPagerMessageHandle& pager, std::shared_ptr<const sip::Contents> body) override {
    if (deadPager) return false;
    std::ostringstream text;
    text << pager.getId() << " " << body->getType().type() << "/" << body->getType().subType() << " "
         << body->getBodyData();
    pages.push_back(text.str());
    return true;
  }
  void EndPager(const sip::ClientPagerMessageHandle& pager) override { endedPagers.push_back(pager.getId()); }
  bool PageInFlight(const sip::ClientPagerMessageHandle&) override { return pageInFlight; }
  int FailureCode(const sip::SipMessage& response, uint64_t) override { return 1000 + response.getResponseCode(); }

  bool noAccount = false;
  bool deadPager = false;
  bool pageInFlight = false;  // the first page of every pager is on the wire
  std::shared_ptr<sip::HandleRegistry> registry = std::make_shared<sip::HandleRegistry>();
  uint64_t lastPager = 1000;
  std::vector<std::string> pages;  // "<pager> <type> <body>"
  std::vector<uint64_t> endedPagers;
  std::map<uint64_t, std::string> sameRequests;  // pager → "<Call-ID> <CSeq>" its first page repeats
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
    table[59] = reinterpret_cast<qtx_slot>(+[](qtx_id u, qtx_id c, const char* user, const char* name, const char* type,
                                               int32_t length, const uint8_t* body) {
      g_recorder->events.push_back("59:" + std::to_string(static_cast<int64_t>(u)) + "," + Id(c) + "," + user + "," +
                                   name + "," + type + "," + std::string(reinterpret_cast<const char*>(body), length));
    });
    table[60] = reinterpret_cast<qtx_slot>(+[](qtx_id u, qtx_id c, qtx_id m, int32_t length, const uint8_t* body) {
      g_recorder->events.push_back("60:" + std::to_string(u) + "," + Id(c) + "," + std::to_string(m) + "," +
                                   std::string(reinterpret_cast<const char*>(body), length));
    });
    table[61] = reinterpret_cast<qtx_slot>(
        +[](qtx_id u, qtx_id c, qtx_id m, int32_t length, const uint8_t* body, int32_t code) {
          g_recorder->events.push_back("61:" + std::to_string(u) + "," + Id(c) + "," + std::to_string(m) + "," +
                                       std::string(reinterpret_cast<const char*>(body), length) + "," +
                                       std::to_string(code));
        });
    table[62] = reinterpret_cast<qtx_slot>(+[](qtx_id u, qtx_id c, const char* user, const char* name, int32_t state,
                                               const char* type, const char* lastActive) {
      g_recorder->events.push_back("62:" + std::to_string(static_cast<int64_t>(u)) + "," + Id(c) + "," + user + "," +
                                   name + "," + std::to_string(state) + "," + type + "," + lastActive);
    });
    owned->Invoke(table.data());
  }
  static std::string Id(qtx_id c) { return c == g_recorder->contact ? "C" : std::to_string(static_cast<int64_t>(c)); }
  static Recorder* g_recorder;
};
Recorder* Recorder::g_recorder = nullptr;

struct Fixture {
  explicit Fixture(bool paced = false, SipInversionInterfaces* owner = nullptr) : handler(owner) {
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

// A response as it comes from the wire (a server's own answer, not the stack's).
std::unique_ptr<sip::SipMessage> FromServer(std::unique_ptr<sip::SipMessage> response) {
  response->setFromExternal(true);
  return response;
}

std::string Pidf(const std::string& first, const std::string& firstNote, const std::string& second = "") {
  std::string doc =
      "<?xml version=\"1.0\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:bob@example.com\">"
      "<tuple id=\"a\"><status><basic>" +
      first + "</basic></status><note>" + firstNote + "</note></tuple>";
  if (!second.empty()) doc += "<tuple id=\"b\"><status><basic>" + second + "</basic></status></tuple>";
  return doc + "</presence>";
}

// While the server refuses the account's credentials, a contact's retry and a contact added
// send no SUBSCRIBE: they wait, with no timer, until the account registers again, when both
// are queued at once, the back-off from its beginning.
TEST(SipContactHandler, PresenceWaitsWhileTheAccountsCredentialsAreRefused) {
  OneAccount account;
  const uint64_t user = account.user->GetId();
  Fixture f(true, &account);
  const uint64_t first = f.Add("<sip:bob@example.com>", 600, user);
  f.queue.Poll();
  ASSERT_EQ(f.dum.subscribes.size(), 1u);
  f.handler.onTerminated(f.Last(), Response(401).get());
  ASSERT_EQ(f.delays, (std::vector<int64_t>{10}));

  account.user->WithholdCredentials();
  f.FireTimers();
  f.queue.Poll();
  const uint64_t second = f.Add("<sip:carol@example.com>", 600, user);
  f.queue.Poll();
  f.queue.Poll();
  EXPECT_EQ(f.dum.subscribes.size(), 1u) << "a SUBSCRIBE while the credentials are refused";
  EXPECT_TRUE(f.timers.empty());

  account.user->Register(0);  // the person asks: the credentials go again
  f.handler.ResumeHeld(user);
  f.queue.Poll();
  ASSERT_EQ(f.dum.subscribes.size(), 3u);
  EXPECT_EQ((std::vector<uint64_t>{f.dum.subscribes[1], f.dum.subscribes[2]}), (std::vector<uint64_t>{first, second}));
  f.handler.onTerminated(f.Last(), Response(500).get());
  EXPECT_EQ(f.delays.back(), 10) << "the back-off starts over";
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

// Failures reported through one callback each wait 10, 20, 40, 80, 120, 120 s; a subscription
// ended after its first active NOTIFY (a server that accepts each and ends it at once) goes on
// waiting 120 s, one that held past it waits 30 s next. Each posts 55, whatever the cause;
// every retry queues a new SUBSCRIBE.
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
  f.handler.onTerminated(f.Last(), Notify("terminated;reason=deactivated").get());
  EXPECT_EQ(f.delays.back(), 120);
  f.FireTimers();
  f.queue.Poll();
  ASSERT_EQ(f.dum.subscribes.size(), 8u);
  f.handler.onUpdateActive(f.Last(), *Notify("active"), false);
  f.handler.onUpdateActive(f.Last(), *Notify("active"), false);
  // A failure through onRequestRetry and the onTerminated after it: one timer, the first delay.
  EXPECT_EQ(f.handler.onRequestRetry(f.Last(), 60, *Response(500)), -1);
  f.handler.onTerminated(f.Last(), Response(500).get());
  EXPECT_EQ(f.delays.back(), 30);
  EXPECT_EQ(f.delays.size(), 8u);
  EXPECT_EQ(f.events.events.size(), 8u);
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
    if (c.match) {
      EXPECT_EQ(id, alice);
    }
  }
}

std::unique_ptr<sip::SipMessage> Message(const std::string& from, const std::string& type, const std::string& body) {
  std::string text =
      "MESSAGE sip:alice@example.com SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK3\r\nFrom: " + from +
      ";tag=9\r\nTo: <sip:alice@example.com>\r\nCall-ID: m1\r\nCSeq: 1 MESSAGE\r\n";
  if (!type.empty()) text += "Content-Type: " + type + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return Make(text);
}

std::string Composing(const char* state) {
  return std::string("<?xml version=\"1.0\"?><isComposing xmlns=\"urn:ietf:params:xml:ns:im-iscomposing\"><state>") +
         state + "</state><contenttype>text/plain</contenttype></isComposing>";
}

// Each answer takes the oldest entry: a text's answer reaches the application, a notice's
// answer does not; a failure drops the pager and the next text opens a new one.
TEST(SipContactHandler, AnswersMatchWhatWasSent) {
  Fixture f;
  const uint64_t id = f.Add("<sip:bob@example.com>", -1);
  uint64_t first = 0, second = 0, third = 0;
  ASSERT_EQ(f.handler.SendPlainMessage(id, "text/plain", 5, "hello", first), 0);
  ASSERT_EQ(f.handler.SetMessageComposingState(id, true), 0);
  EXPECT_EQ(f.handler.SetMessageComposingState(id, true), -2);  // unchanged: nothing sent
  ASSERT_EQ(f.handler.SendPlainMessage(id, "text", 6, "second", second), 0);
  EXPECT_NE(first, second);
  ASSERT_EQ(f.dum.pages.size(), 3u);
  EXPECT_EQ(f.dum.pages[0], "1001 text/plain hello");
  EXPECT_EQ(f.dum.pages[1].rfind("1001 application/im-iscomposing+xml ", 0), 0u) << f.dum.pages[1];
  EXPECT_EQ(f.dum.pages[2], "1001 text/plain second");
  const sip::ClientPagerMessageHandle pager(f.dum.registry, 1001);
  EXPECT_TRUE(f.handler.OnPagerResult(pager, *Response(200), true));
  EXPECT_TRUE(f.handler.OnPagerResult(pager, *Response(200), true));  // the notice's
  EXPECT_TRUE(f.handler.OnPagerResult(pager, *Response(500), false));
  EXPECT_EQ(f.events.events, (std::vector<std::string>{"60:7,C," + std::to_string(first) + ",hello",
                                                       "61:7,C," + std::to_string(second) + ",second,1500"}));
  EXPECT_EQ(f.dum.endedPagers, (std::vector<uint64_t>{1001}));
  ASSERT_EQ(f.handler.SendPlainMessage(id, "application/json", 2, "{}", third), 0);
  EXPECT_EQ(f.dum.pages.back(), "1002 application/json {}");
  // Another pager's answers are not the contacts'.
  EXPECT_FALSE(f.handler.OnPagerResult(sip::ClientPagerMessageHandle(f.dum.registry, 77), *Response(200), true));
  // After a text, the local typing state starts afresh.
  EXPECT_EQ(f.handler.SetMessageComposingState(id, true), 0);

  uint64_t none = 0;
  EXPECT_EQ(f.handler.SendPlainMessage(424242, "text/plain", 1, "x", none), -2);
  f.dum.deadPager = true;
  EXPECT_EQ(f.handler.SendPlainMessage(id, "text/plain", 1, "x", none), -2);
}

// The texts "one", "two" (both 3 bytes) and "three" (5) sent to the contact id, their ids in
// one, two and three.
void SendOneTwoThree(Fixture& f, uint64_t id, uint64_t& one, uint64_t& two, uint64_t& three) {
  ASSERT_EQ(f.handler.SendPlainMessage(id, "text/plain", 3, "one", one), 0);
  ASSERT_EQ(f.handler.SendPlainMessage(id, "text/plain", 3, "two", two), 0);
  ASSERT_EQ(f.handler.SendPlainMessage(id, "text/plain", 5, "three", three), 0);
}

// Each text is told its own answer: a failure of the server's leaves the pager to the texts
// queued behind it (their answers come on it), and the texts still unanswered when the contact
// goes are told as cancelled (local error 45, its cause 111 without the error map), since their
// pager goes with it.
TEST(SipContactHandler, EveryTextIsToldItsAnswerWhenOneFailsOrTheContactGoes) {
  Fixture f;
  const uint64_t id = f.Add("<sip:bob@example.com>", -1);
  uint64_t one = 0, two = 0, three = 0;
  ASSERT_NO_FATAL_FAILURE(SendOneTwoThree(f, id, one, two, three));
  const sip::ClientPagerMessageHandle pager(f.dum.registry, 1001);
  EXPECT_TRUE(f.handler.OnPagerResult(pager, *FromServer(Response(503)), false));
  EXPECT_TRUE(f.dum.endedPagers.empty()) << "two texts still wait on it";
  EXPECT_TRUE(f.handler.OnPagerResult(pager, *Response(200), true));
  const std::vector<std::string> answered = {"61:7,C," + std::to_string(one) + ",one,1503",
                                             "60:7,C," + std::to_string(two) + ",two"};
  EXPECT_EQ(f.events.events, answered);
  f.events.events.clear();
  EXPECT_EQ(f.handler.RemoveContact(id), 0);
  ASSERT_FALSE(f.events.events.empty());
  EXPECT_EQ(f.events.events.front(), "61:7,C," + std::to_string(three) + ",three,111");
  EXPECT_EQ(f.dum.endedPagers, (std::vector<uint64_t>{1001}));
  // Its answer, should it come, reaches no one a second time.
  EXPECT_FALSE(f.handler.OnPagerResult(pager, *Response(200), true));
}

// After a registration the texts still waiting on their pager are not sent again: they are in
// its queue, and a copy reached the peer after the first one's answer and took its place.
// Texts whose pager was found dead go again on a new one, each with its own media type (not
// the notice); one that cannot go fails with 127.
TEST(SipContactHandler, ResendAfterRegistrationSendsOnlyTextsThatLostTheirPager) {
  Fixture f;
  const uint64_t id = f.Add("<sip:bob@example.com>", -1);
  uint64_t custom = 0, plain = 0, none = 0;
  ASSERT_EQ(f.handler.SendPlainMessage(id, "application/x-test", 3, "abc", custom), 0);
  ASSERT_EQ(f.handler.SetMessageComposingState(id, true), 0);
  ASSERT_EQ(f.handler.SendPlainMessage(id, "text/plain", 3, "def", plain), 0);
  f.dum.pages.clear();
  f.handler.ResendPendingMessages(7);
  EXPECT_TRUE(f.dum.pages.empty()) << f.dum.pages.front();
  const sip::ClientPagerMessageHandle pager(f.dum.registry, 1001);
  EXPECT_TRUE(f.handler.OnPagerResult(pager, *Response(200), true));
  EXPECT_EQ(f.events.events, (std::vector<std::string>{"60:7,C," + std::to_string(custom) + ",abc"}));
  // The pager is found dead: the notice and def waiting on it lose it.
  f.dum.deadPager = true;
  EXPECT_EQ(f.handler.SendPlainMessage(id, "text/plain", 1, "x", none), -2);
  f.dum.deadPager = false;
  f.dum.pages.clear();
  f.handler.ResendPendingMessages(8);  // another account's: nothing
  EXPECT_TRUE(f.dum.pages.empty());
  f.handler.ResendPendingMessages(7);
  EXPECT_EQ(f.dum.pages, (std::vector<std::string>{"1002 text/plain def"}));
  EXPECT_TRUE(f.handler.OnPagerResult(sip::ClientPagerMessageHandle(f.dum.registry, 1002), *Response(200), true));
  EXPECT_EQ(f.events.events.back(), "60:7,C," + std::to_string(plain) + ",def");
  uint64_t lost = 0;
  ASSERT_EQ(f.handler.SendPlainMessage(id, "text/plain", 4, "lost", lost), 0);
  f.dum.deadPager = true;
  EXPECT_EQ(f.handler.SendPlainMessage(id, "text/plain", 1, "x", none), -2);
  f.handler.ResendPendingMessages(kNoId);
  EXPECT_EQ(f.events.events.back(), "61:7,C," + std::to_string(lost) + ",lost,127");
}

// A text on the wire when its pager goes is told its own answer, whoever lets the pager go;
// the texts behind it, never sent, fail at once. The contact going tells them "Message
// cancelled" (111 without the error map); the account's registration failing tells them so
// too and refuses new texts until it registers again (each behind the one on the wire had
// waited out its time-out).
TEST(SipContactHandler, TheTextOnTheWireIsToldItsAnswerWhenItsPagerGoes) {
  struct Case {
    const char* name;
    bool accountDown;  // else the contact is removed
  };
  for (const Case& c : {Case{"the contact goes", false}, Case{"the account's registration fails", true}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const uint64_t id = f.Add("<sip:bob@example.com>", -1);
    uint64_t one = 0, two = 0, three = 0;
    ASSERT_NO_FATAL_FAILURE(SendOneTwoThree(f, id, one, two, three));
    f.dum.pageInFlight = true;
    if (c.accountDown) {
      f.handler.AccountDown(7);
    } else {
      EXPECT_EQ(f.handler.RemoveContact(id), 0);
    }
    EXPECT_EQ(std::vector<std::string>(f.events.events.begin(), f.events.events.begin() + 2),
              (std::vector<std::string>{"61:7,C," + std::to_string(two) + ",two,111",
                                        "61:7,C," + std::to_string(three) + ",three,111"}));
    EXPECT_EQ(f.dum.endedPagers, (std::vector<uint64_t>{1001}));
    f.events.events.clear();
    EXPECT_TRUE(f.handler.OnPagerResult(sip::ClientPagerMessageHandle(f.dum.registry, 1001), *Response(200), true));
    EXPECT_EQ(f.events.events, (std::vector<std::string>{"60:7,C," + std::to_string(one) + ",one"}));
    if (!c.accountDown) continue;
    uint64_t later = 0;
    EXPECT_EQ(f.handler.SendPlainMessage(id, "text/plain", 5, "later", later), -2);
    f.handler.ResendPendingMessages(7);
    EXPECT_EQ(f.handler.SendPlainMessage(id, "text/plain", 5, "later", later), 0);
    EXPECT_EQ(f.dum.pages.back(), "1002 text/plain later");
  }
  // The account's registration failing with only the text on the wire: nothing to fail, and
  // its pager stays for its answer.
  Fixture f;
  const uint64_t id = f.Add("<sip:bob@example.com>", -1);
  uint64_t alone = 0;
  ASSERT_EQ(f.handler.SendPlainMessage(id, "text/plain", 5, "alone", alone), 0);
  f.dum.pageInFlight = true;
  f.handler.AccountDown(7);
  EXPECT_TRUE(f.events.events.empty());
  EXPECT_TRUE(f.dum.endedPagers.empty());
  EXPECT_TRUE(f.handler.OnPagerResult(sip::ClientPagerMessageHandle(f.dum.registry, 1001), *Response(200), true));
  EXPECT_EQ(f.events.events, (std::vector<std::string>{"60:7,C," + std::to_string(alone) + ",alone"}));
}

// A text whose connection dropped before its answer came (the stack's own 503) goes again as
// the same request: the new pager's first page repeats its Call-ID and CSeq, the texts behind
// it follow on that pager. The peer's 482 to the copy says it took the first: told sent. A 482
// to a text's first send is a failure as any other. Before, the copy was a new request (a new
// Call-ID and CSeq), which a peer that had the first showed twice.
TEST(SipContactHandler, ATextSentAgainAfterItsConnectionDroppedIsTheSameRequest) {
  Fixture f;
  const uint64_t id = f.Add("<sip:bob@example.com>", -1);
  uint64_t one = 0, two = 0, three = 0;
  ASSERT_NO_FATAL_FAILURE(SendOneTwoThree(f, id, one, two, three));
  f.dum.pages.clear();
  const auto lost = Make(
      "SIP/2.0 503 Service Unavailable\r\nVia: SIP/2.0/TCP 127.0.0.1;branch=z9hG4bK7\r\nFrom: "
      "<sip:alice@example.com>;tag=a1\r\nTo: <sip:bob@example.com>\r\nCall-ID: text-1\r\nCSeq: 7 MESSAGE\r\n"
      "Content-Length: 0\r\n\r\n");
  EXPECT_TRUE(f.handler.OnPagerResult(sip::ClientPagerMessageHandle(f.dum.registry, 1001), *lost, false));
  EXPECT_EQ(f.dum.sameRequests, (std::map<uint64_t, std::string>{{1002, "text-1 7"}}));
  EXPECT_EQ(f.dum.pages, (std::vector<std::string>{"1002 text/plain one", "1002 text/plain two",
                                                   "1002 text/plain three"}));
  EXPECT_TRUE(f.events.events.empty()) << f.events.events.front();
  const sip::ClientPagerMessageHandle again(f.dum.registry, 1002);
  EXPECT_TRUE(f.handler.OnPagerResult(again, *FromServer(Response(482)), false));
  EXPECT_TRUE(f.handler.OnPagerResult(again, *Response(200), true));
  EXPECT_TRUE(f.handler.OnPagerResult(again, *FromServer(Response(482)), false));
  EXPECT_EQ(f.events.events, (std::vector<std::string>{"60:7,C," + std::to_string(one) + ",one",
                                                       "60:7,C," + std::to_string(two) + ",two",
                                                       "61:7,C," + std::to_string(three) + ",three,1482"}));
}

// Texts set aside while the application makes the account's contacts anew (the contact let go
// after a new registration) wait 32 s for a contact of their address: one made again in time
// takes them and they go; none made (the person deleted or renumbered the contact meanwhile),
// each is told cancelled (111 without the error map) when its time is up, once. Before, they
// waited for good and were never told. Taken and set aside again, they have 32 s again: the
// first setting aside's timers leave them (they were told cancelled then, before their time).
TEST(SipContactHandler, TextsSetAsideForTheirContactAreToldWithinABound) {
  enum class Then { kMadeAgain, kNeverMadeAgain, kMadeAgainAndLetGoAgain };
  for (const Then then : {Then::kMadeAgain, Then::kNeverMadeAgain, Then::kMadeAgainAndLetGoAgain}) {
    SCOPED_TRACE(then == Then::kMadeAgain        ? "made again in time"
                 : then == Then::kNeverMadeAgain ? "never made again"
                                                 : "made again, then let go again");
    Fixture f;
    const uint64_t id = f.Add("<sip:bob@example.com>", -1);
    uint64_t one = 0, two = 0, three = 0;
    ASSERT_NO_FATAL_FAILURE(SendOneTwoThree(f, id, one, two, three));
    f.handler.ResendPendingMessages(7);  // a new registration
    f.dum.pages.clear();
    EXPECT_EQ(f.handler.RemoveContact(id), 0);
    EXPECT_EQ(f.events.events, (std::vector<std::string>{"54:7,C,1,"}));  // its end; no text told
    f.events.events.clear();
    EXPECT_EQ(f.delays, (std::vector<int64_t>{32, 32, 32}));
    f.events.contact = 0;
    uint64_t sentFor = id;  // the contact they were last sent for, which they are told under
    if (then != Then::kNeverMadeAgain) {
      const uint64_t again = f.Add("<sip:bob@example.com>", -1);
      EXPECT_EQ(f.dum.pages, (std::vector<std::string>{"1002 text/plain one", "1002 text/plain two",
                                                       "1002 text/plain three"}));
      if (then == Then::kMadeAgainAndLetGoAgain) {
        f.handler.ResendPendingMessages(7);
        EXPECT_EQ(f.handler.RemoveContact(again), 0);
        f.events.events.clear();
        f.events.contact = 0;
        sentFor = again;
        EXPECT_EQ(f.delays, (std::vector<int64_t>{32, 32, 32, 32, 32, 32}));
        // The first setting aside's three timers: not the texts' time yet.
        std::vector<std::function<void()>> first(f.timers.begin(), f.timers.begin() + 3);
        f.timers.erase(f.timers.begin(), f.timers.begin() + 3);
        for (auto& timer : first) timer();
        EXPECT_EQ(f.events.events, std::vector<std::string>{}) << "failed by the first setting aside's bound";
      }
    }
    f.FireTimers();
    const std::string under = std::to_string(sentFor);
    const std::vector<std::string> cancelled = {"61:7," + under + "," + std::to_string(one) + ",one,111",
                                                "61:7," + under + "," + std::to_string(two) + ",two,111",
                                                "61:7," + under + "," + std::to_string(three) + ",three,111"};
    const bool told = then != Then::kMadeAgain;
    EXPECT_EQ(f.events.events, told ? cancelled : std::vector<std::string>{});
    f.FireTimers();
    EXPECT_EQ(f.events.events, told ? cancelled : std::vector<std::string>{});
  }
}

TEST(SipContactHandler, IncomingMessagesAndComposing) {
  struct Case {
    const char* name;
    const char* from;
    std::vector<std::pair<std::string, std::string>> messages;  // type, body
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"text",
       "\"Bob B\" <sip:bob@example.com>",
       {{"text/plain;charset=UTF-8", "hi"}},
       {"59:7,C,bob,Bob B,text/plain,hi"}},
      {"other type", "<sip:bob@example.com>", {{"application/json", "{}"}}, {"59:7,C,bob,,application/json,{}"}},
      {"host in capitals", "<sip:bob@EXAMPLE.COM>", {{"text/plain", "hi"}}, {"59:7,C,bob,,text/plain,hi"}},
      // The same user part at another domain is not the contact; a sender no contact claims
      // is named by its whole address (its port, not its parameters), which tells the two apart.
      {"other domain", "<sip:bob@other.example>", {{"text/plain", "hi"}},
       {"59:7,-1,sip:bob@other.example,,text/plain,hi"}},
      {"a stranger with a port and parameters", "<sips:eve@example.com:5071;user=phone>", {{"text/plain", "hi"}},
       {"59:7,-1,sips:eve@example.com:5071,,text/plain,hi"}},
      {"composing then text",
       "<sip:bob@example.com>",
       {{"application/im-iscomposing+xml", Composing("active")}, {"text/plain", "done"}},
       {"62:7,C,bob,,1,text/plain,", "62:7,C,bob,,0,,", "59:7,C,bob,,text/plain,done"}},
      {"composing from a stranger",
       "<sip:eve@example.com>",
       {{"application/im-iscomposing+xml", Composing("active")}},
       {"62:7,-1,eve,,1,text/plain,"}},
      {"no body", "<sip:bob@example.com>", {{"", ""}}, {}},
      // A text in another charset reaches the host in UTF-8, which it reads every text as.
      {"ISO-8859-1", "<sip:bob@example.com>", {{"text/plain;charset=ISO-8859-1", "caf\xe9"}},
       {"59:7,C,bob,,text/plain,caf\xc3\xa9"}},
      {"windows-1252, quoted, in capitals", "<sip:bob@example.com>", {{"TEXT/plain;charset=\"WINDOWS-1252\"", "\x80"}},
       {"59:7,C,bob,,TEXT/plain,\xe2\x82\xac"}},
      // A charset unknown here, bytes not of the charset named, or a name that is no charset
      // name: the bytes as they came.
      {"unknown charset", "<sip:bob@example.com>", {{"text/plain;charset=x-none-such", "caf\xe9"}},
       {"59:7,C,bob,,text/plain,caf\xe9"}},
      {"not UTF-16", "<sip:bob@example.com>", {{"text/plain;charset=UTF-16LE", "abc"}},
       {"59:7,C,bob,,text/plain,abc"}},
      // A byte-order mark shows the order whatever the name says (read in the named order,
      // "\xfe\xff\0h" came as U+FFFE and CJK characters).
      {"UTF-16LE by name, a big-endian mark", "<sip:bob@example.com>",
       {{"text/plain;charset=UTF-16LE", std::string("\xfe\xff\0h\0i", 6)}}, {"59:7,C,bob,,text/plain,hi"}},
      {"utf16be by name, a little-endian mark", "<sip:bob@example.com>",
       {{"text/plain;charset=utf16be", std::string("\xff\xfeh\0i\0", 6)}}, {"59:7,C,bob,,text/plain,hi"}},
      {"UTF-32BE by name, a little-endian mark", "<sip:bob@example.com>",
       {{"text/plain;charset=UTF-32BE", std::string("\xff\xfe\0\0o\0\0\0k\0\0\0", 12)}},
       {"59:7,C,bob,,text/plain,ok"}},
      {"transliteration asked", "<sip:bob@example.com>", {{"text/plain;charset=\"latin1//TRANSLIT\"", "caf\xe9"}},
       {"59:7,C,bob,,text/plain,caf\xe9"}},
      // Bytes of another type are not text: never converted.
      {"not text", "<sip:bob@example.com>", {{"application/octet-stream;charset=ISO-8859-1", "caf\xe9"}},
       {"59:7,C,bob,,application/octet-stream,caf\xe9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.Add("<sip:bob@example.com>", -1);
    for (const auto& [type, body] : c.messages) f.handler.OnMessageArrived(7, *Message(c.from, type, body));
    EXPECT_EQ(f.events.events, c.events);
  }
  // No local account: both ids -1.
  Fixture f;
  f.Add("<sip:bob@example.com>", -1);
  f.handler.OnMessageArrived(kNoId, *Message("<sip:bob@example.com>", "text/plain", "hi"));
  EXPECT_EQ(f.events.events, (std::vector<std::string>{"59:-1,-1,sip:bob@example.com,,text/plain,hi"}));
}

// An active notice without anything after it goes idle after 120 s; a later idle notice or
// message makes the running timer do nothing.
TEST(SipContactHandler, ComposingIdleTimeout) {
  Fixture f;
  f.Add("<sip:bob@example.com>", -1);
  f.handler.OnMessageArrived(7,
                             *Message("<sip:bob@example.com>", "application/im-iscomposing+xml", Composing("active")));
  ASSERT_EQ(f.delays, (std::vector<int64_t>{120}));
  f.FireTimers();
  EXPECT_EQ(f.events.events, (std::vector<std::string>{"62:7,C,bob,,1,text/plain,", "62:7,C,bob,,0,,"}));
  f.handler.OnMessageArrived(7,
                             *Message("<sip:bob@example.com>", "application/im-iscomposing+xml", Composing("active")));
  f.handler.OnMessageArrived(7, *Message("<sip:bob@example.com>", "application/im-iscomposing+xml", Composing("idle")));
  f.FireTimers();
  EXPECT_EQ(f.events.events.size(), 4u);
  EXPECT_EQ(f.events.events.back(), "62:7,C,bob,,0,text/plain,");
  // A repeated active notice starts the idle time again: only the last timer ends it.
  for (int i = 0; i < 2; ++i) {
    f.handler.OnMessageArrived(
        7, *Message("<sip:bob@example.com>", "application/im-iscomposing+xml", Composing("active")));
  }
  ASSERT_EQ(f.timers.size(), 2u);
  f.timers.front()();
  EXPECT_EQ(f.events.events.size(), 6u);
  f.timers.back()();
  EXPECT_EQ(f.events.events.size(), 7u);
  EXPECT_EQ(f.events.events.back(), "62:7,C,bob,,0,,");
}

}  // namespace
}  // namespace qtx
