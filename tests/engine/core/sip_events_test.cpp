// The SIP layer's application events and the queue unit's engine events: which slot each
// calls, with which arguments in which order, and how each prints for the log.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/contact_presence_events.h"
#include "engine/core/engine_events.h"
#include "engine/core/message_waiting_event.h"
#include "engine/core/sip_events.h"

namespace {

using namespace qtx;

// What the last recording callback saw: its slot number and its arguments joined by "|".
// RecordingTable fills no slot below 3, so slot 0 means that no callback ran.
struct Delivery {
  int slot = 0;
  std::string args;
};
// A global because a slot is a plain function pointer with no context argument. The tests read it
// right after Invoke, so they count on Invoke calling the slot before it returns.
Delivery g_last;

// Ends the recursion of the template below once the pack is empty. It must be declared before the
// template: the stream argument belongs to std, so argument-dependent lookup would not find a
// later overload in this namespace.
void Append(std::ostringstream&) {}
// Writes one argument and recurses with the rest. The separator depends on something having been
// written already, so the first argument must print at least one character; each signature
// installed below starts with a number. After 42, three empty strings still give "42|||", one bar
// each.
template <typename T, typename... Rest>
void Append(std::ostringstream& out, T first, Rest... rest) {
  if (out.tellp() > 0) out << "|";
  // Null gets a text of its own because streaming a null char pointer is undefined, and because
  // the cases must tell it from an empty string: slot 5 with an empty account records "(null)",
  // slot 53 with a null note records nothing after its last bar.
  if constexpr (std::is_same_v<T, const char*>) {
    out << (first == nullptr ? "(null)" : first);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    // A stream prints uint8_t as a character, so a flag of 1 would come out as a control byte
    // instead of the digit.
    out << static_cast<int>(first);
  } else {
    out << first;
  }
  Append(out, rest...);
}

// A host callback for slot `Slot` with the given C signature: records what it received.
template <int Slot, typename... A>
void Record(A... args) {
  std::ostringstream out;
  Append(out, args...);
  // Slot is a template argument, so each table entry is a function of its own and knows its number
  // without being told by the caller.
  g_last = Delivery{Slot, out.str()};
}

// A... has to be spelled out and must equal the C signature the event calls the slot with. The
// cast below erases it, so the compiler cannot notice a difference, and a call through another
// function type is undefined.
template <int Slot, typename... A>
void Install(std::vector<qtx_slot>& table) {
  table[Slot] = reinterpret_cast<qtx_slot>(&Record<Slot, A...>);
}

// Builds a host table in which the index is the slot number. An event that picks another recorded
// slot shows up as a wrong number in Delivery, and slots not listed here stay null.
std::vector<qtx_slot> RecordingTable() {
  using T = const char*;
  // The highest index installed below is 141, so kCallbackTableSlots has to be larger than that;
  // operator[] does not check it.
  std::vector<qtx_slot> t(kCallbackTableSlots, nullptr);
  Install<3, qtx_id, int32_t, int32_t>(t);
  Install<4, qtx_id, int32_t, int32_t>(t);
  Install<5, qtx_id, int32_t, int32_t, int32_t, int32_t, int32_t, T>(t);
  Install<6, qtx_id, qtx_id, T>(t);
  Install<7, qtx_id, qtx_id, T, T, T, T, int32_t>(t);
  Install<8, qtx_id, int32_t, int32_t>(t);
  Install<9, qtx_id, int32_t>(t);
  Install<10, qtx_id, int32_t>(t);
  Install<11, qtx_id>(t);
  Install<12, qtx_id, int32_t>(t);
  Install<13, qtx_id>(t);
  Install<14, qtx_id>(t);
  Install<15, qtx_id, int32_t>(t);
  Install<16, qtx_id, T, T, T>(t);
  Install<17, qtx_id>(t);
  Install<18, qtx_id, int32_t>(t);
  Install<19, qtx_id, int32_t>(t);
  // Slots 20, 98, 99 and 100 take their result as 64 bits, unlike the 32-bit codes of the
  // neighbouring slots.
  Install<20, qtx_id, int64_t>(t);
  Install<21, qtx_id, int32_t>(t);
  Install<22, qtx_id, int32_t>(t);
  // One id only: the call's. Slot 7 gets the user id before it and the answer-after behind the
  // four strings; an unknown call has neither here, so CCallCreated with false records
  // "42|Bob|bob|example.org|alice".
  Install<23, qtx_id, T, T, T, T>(t);
  Install<24, qtx_id, T>(t);
  Install<25, qtx_id, T>(t);
  Install<26, qtx_id, T, T, T>(t);
  // The leading signed value is a result, not an id, and is mapped before delivery: a CCallReplace
  // built with -9 records "-2|42|43|||", while its log line keeps the -9.
  Install<27, int64_t, qtx_id, qtx_id, T, T, T>(t);
  Install<49, qtx_id>(t);
  Install<50, qtx_id, int32_t>(t);
  Install<51, qtx_id, qtx_id, T, T, T>(t);
  Install<52, qtx_id, qtx_id, T>(t);
  Install<53, qtx_id, qtx_id, int32_t, T>(t);
  Install<54, qtx_id, qtx_id, int32_t, T>(t);
  Install<55, qtx_id, qtx_id>(t);
  Install<63, int32_t, T, int32_t>(t);
  // Levels arrive as double and are streamed in the default format, so -12.5 records as "-12.5"
  // and -3 as "-3" without decimals.
  Install<65, int32_t, double>(t);
  Install<66, int32_t, double>(t);
  Install<68, qtx_id, T, T, T>(t);
  Install<69, qtx_id, int32_t, T, int32_t>(t);
  Install<83, qtx_id, int32_t>(t);
  // Eleven arguments: the call id, then twice a text followed by four numbers. An argument dropped
  // or swapped between the two groups changes the recorded string.
  Install<84, qtx_id, T, int32_t, int32_t, int32_t, int32_t, T, int32_t, int32_t, int32_t, int32_t>(t);
  Install<85, qtx_id, int32_t, int32_t>(t);
  Install<86, qtx_id, int32_t, int32_t>(t);
  Install<89, int32_t, double>(t);
  Install<97, qtx_id>(t);
  Install<98, qtx_id, int64_t>(t);
  Install<99, qtx_id, int64_t>(t);
  Install<100, qtx_id, int64_t>(t);
  Install<104, qtx_id, int32_t>(t);
  Install<106, qtx_id, int32_t>(t);
  Install<131, qtx_id, int32_t, int32_t>(t);
  Install<141, qtx_id, int32_t, int32_t>(t);
  return t;
}

// One row: how to build the event, then everything it should show. Rows are reported by index
// only, counted from 0, so inserting one shifts the numbers of those after it.
struct EventCase {
  // Returns a new object that the caller owns. Being a function, it builds the event only when its
  // row runs.
  std::function<IEvent*()> make;
  int slot;
  std::string args;
  std::string print;  // empty: the default form "[qtx::<class>]"
  // In these rows 0 goes with the create, created and replace events, 1 with hangup, rejected and
  // failure, and 2 with all the others.
  int32_t kind;
};

// Runs each event once against the recording table. The expectations do not abort, so one wrong
// row leaves the later rows checked.
TEST(SipEvents, SlotArgumentsPrintAndKind) {
  // Three different ids, so that swapped arguments are noticed. The slots record them in decimal
  // (16, 42, 43) while the log form shows hex (0x10, 0x2a, 0x2b).
  const qtx_id kUser = 0x10, kCall = 0x2a, kOther = 0x2b;
  const std::vector<EventCase> cases = {
      {[&] { return new CCallCreate(kUser, kCall, "Bob"); }, 6, "16|42|Bob", "onCallCreate(0x10, 0x2a, Bob)", 0},
      {[&] { return new CCallCreated(kUser, kCall, "Bob", "bob", "example.org", "alice", true, -1); }, 7,
       "16|42|Bob|bob|example.org|alice|-1", "onCallCreated(0x10, 0x2a, Bob, bob, example.org, alice, -1)", 0},
      // No known account: slot 23 without the answer-after, which the log line still shows.
      {[&] { return new CCallCreated(kUser, kCall, "Bob", "bob", "example.org", "alice", false, 5); }, 23,
       "42|Bob|bob|example.org|alice", "onUnknownCall(0x2a, Bob, bob, example.org, alice, 5)", 0},
      {[&] { return new CCallRinging(kCall); }, 11, "42", "onCallRinging(0x2a)", 2},
      {[&] { return new CCallHold(kCall); }, 13, "42", "onCallHold(0x2a)", 2},
      {[&] { return new CCallUnhold(kCall); }, 14, "42", "onCallUnhold(0x2a)", 2},
      {[&] { return new CCallHangup(kCall, 358); }, 15, "42|358", "onCallHangup(0x2a, 358)", 1},
      {[&] { return new CCallRejected(kCall, 17); }, 12, "42|17", "", 1},
      {[&] { return new CCallFailure(kCall, 31); }, 22, "42|31", "onCallFailure(0x2a, 31)", 1},
      // Built with (user, display name, URI); the slot gets the display name first.
      {[&] { return new CCallRedirected(kCall, "bob", "bob", "sip:bob@example.org"); }, 26,
       "42|bob|bob|sip:bob@example.org", "", 2},
      {[&] { return new CCallReplace(0, kCall, kOther, "Carol", "carol", "example.net"); }, 27,
       "0|42|43|Carol|carol|example.net", "onCallReplace(0, 0x2a, 0x2b, Carol, carol, example.net)", 0},
      {[&] { return new CCallReplace(-9, kCall, kOther, "", "", ""); }, 27, "-2|42|43|||",
       "onCallReplace(-9, 0x2a, 0x2b, , , )", 0},
      {[&] { return new CCallCodecInfo(kCall, 8, false); }, 10, "42|8", "onCallCodecNegotiated(0x2a, 8)", 2},
      {[&] { return new CCallCodecInfo(kCall, 9, true); }, 21, "42|9", "onCallCodecChanged(0x2a, 9)", 2},
      {[&] { return new CCallAutoAnswer(kCall, 3); }, 106, "42|3", "onCallAutoAnswer(0x2a, 3)", 2},
      {[&] { return new CCallTransferStarted(kCall, "Dan", "dan", "dan@example.org:5070"); }, 16,
       "42|Dan|dan|dan@example.org:5070", "", 2},
      {[&] { return new CCallTransferSucceeded(kCall); }, 17, "42", "", 2},
      {[&] { return new CCallTransferFailure(kCall, 4); }, 18, "42|4", "", 2},
      {[&] { return new CCallDtmfReceived(kCall, 11); }, 19, "42|11", "", 2},
      // Results reach the host mapped: -7..1 kept, anything else -2.
      {[&] { return new CCallDTMFResult(kCall, 1); }, 20, "42|1", "", 2},
      {[&] { return new CCallHoldCompleted(kCall, -9); }, 98, "42|-2", "", 2},
      {[&] { return new CCallUnholdCompleted(kCall, -7); }, 99, "42|-7", "", 2},
      {[&] { return new CCallReceiveText(kCall, "hi"); }, 25, "42|hi", "", 2},
      {[&] { return new CCallRecvURL(kCall, "https://example.org/a"); }, 24, "42|https://example.org/a", "", 2},
      // The SIP call's own events.
      {[&] { return new CCallAccepted(kCall, 8, 1); }, 8, "42|8|1", "onCallAccepted(0x2a, 8, 1)", 2},
      {[&] { return new CCallAccepted(kCall, -1, 0); }, 8, "42|-1|0", "onCallAccepted(0x2a, -1, 0)", 2},
      {[&] { return new CCallEarlyMedia(kCall, -1); }, 9, "42|-1", "onCallEarlyMedia(0x2a, -1)", 2},
      {[&] { return new CCallPeerInfo(kCall, "Bob B", "bob", "example.org"); }, 68,
       "42|Bob B|bob|example.org", "onCallPeerInfo(0x2a, Bob B, bob, example.org)", 2},
      {[&] { return new CCallPeerInfo(kCall, "", "", ""); }, 68, "42|||", "onCallPeerInfo(0x2a, , , )", 2},
      {[&] { return new CCallZrtpFailed(kCall, 0x1d1c); }, 83, "42|7452", "", 2},
      {[&] {
         return new CCallZrtpSuccess(kCall, {"00112233445566778899aabb", 1, 0, 1, 1, "dwarf trombone", 2, 1, 1, 5});
       },
       84, "42|00112233445566778899aabb|1|0|1|1|dwarf trombone|2|1|1|5", "", 2},
      {[&] { return new CCallSecurityLevel(kCall, 1, kSecuritySdes); }, 85, "42|1|3", "", 2},
      {[&] { return new CCallZrtpSecondaryError(kCall, 1, 513); }, 86, "42|1|513", "", 2},
      {[&] { return new CCallRefreshCompleted(kCall, -2); }, 100, "42|-2", "", 2},
      {[&] { return new CCallRefreshCompleted(kCall, 77); }, 100, "42|-2", "", 2},
      {[&] { return new CMediaFailure(kCall, 0, 7196); }, 141, "42|0|7196", "", 2},

      {[&] { return new CCiscoServerFwd(kUser, 2, "", 1); }, 69, "16|2||1", "", 2},
      {[&] { return new CVideoNegotiationFailure(kCall, 6); }, 50, "42|6", "onVideoNegotiationFailure(0x2a, 6)", 2},
      {[&] { return new CVideoOffered(kCall); }, 49, "42", "", 2},
      {[&] { return new CRegistrationStarting(kUser, 1, kRegStartStackRefresh); }, 131, "16|1|1", "", 2},
      {[&] { return new CUserRegistrationFailure(kUser, 1, 358); }, 3, "16|1|358", "", 2},
      {[&] { return new CRegistrationRetrying(kUser, 1, 0); }, 4, "16|1|0", "", 2},
      {[&] { return new CUserSipOutboundMissing(kUser); }, 97, "16", "", 2},
      {[&] { return new CSubscriptionRequest(kUser, kNoId, "eve", "", "sip:eve@example.org"); }, 51,
       "16|18446744073709551615|eve||sip:eve@example.org", "", 2},
      {[&] { return new CSubscriptionTerminated(kUser, kOther, ""); }, 52, "16|43|", "", 2},
      {[&] { return new CGeneralFailure("boom", 77); }, 63, "0|boom|77", "", 2},
      // A watched contact's presence; a null note or text reaches the host as an empty one.
      {[&] { return new CContactStatus(kUser, kOther, 1, "in a meeting"); }, 53, "16|43|1|in a meeting", "", 2},
      {[&] { return new CContactStatus(kUser, kOther, 0, nullptr); }, 53, "16|43|0|", "", 2},
      {[&] { return new CContactTerminated(kUser, kOther, 1, nullptr); }, 54, "16|43|1|", "", 2},
      {[&] { return new CContactRetrying(kUser, kOther); }, 55, "16|43", "", 2},
      // The mailbox state; an empty account reaches the host as a null pointer.
      {[&] { return new CMessagesWaiting(kUser, 1, 2, 8, 1, 0, "vm"); }, 5, "16|1|2|8|1|0|vm", "", 2},
      {[&] { return new CMessagesWaiting(kUser, 0, -1, -1, -1, -1, ""); }, 5, "16|0|-1|-1|-1|-1|(null)", "", 2},
      // Engine events of the queue unit.
      {[&] { return new CContactRegError(kUser, 5); }, 104, "16|5", "", 2},
      {[&] { return MakeAudioInputLevelChange(1, -12.5); }, 65, "1|-12.5", "", 2},
      {[&] { return MakeAudioOutputLevelChange(2, -3); }, 66, "2|-3", "", 2},
      {[&] { return MakeAudioRingLevelChange(3, 0); }, 89, "3|0", "", 2},
  };
  std::vector<qtx_slot> table = RecordingTable();
  for (size_t i = 0; i < cases.size(); ++i) {
    // Takes over the object from make, so it is freed at the end of its row even when an
    // expectation fails.
    std::unique_ptr<IEvent> event(cases[i].make());
    // Cleared before each delivery; otherwise an event that calls nothing would be judged by what
    // the row before it recorded.
    g_last = Delivery{};
    event->Invoke(table.data());
    EXPECT_EQ(g_last.slot, cases[i].slot) << "case " << i;
    EXPECT_EQ(g_last.args, cases[i].args) << "case " << i;
    EXPECT_EQ(event->Kind(), cases[i].kind) << "case " << i;
    const std::string printed = ToString(*event);
    // Without an expected text only the shape is checked: rfind with position 0 matches at the
    // start or not at all, and the last character must be the bracket. The next test pins down
    // whole names.
    if (cases[i].print.empty()) {
      EXPECT_EQ(printed.rfind("[qtx::C", 0), 0u) << printed;
      EXPECT_EQ(printed.back(), ']') << printed;
    } else {
      EXPECT_EQ(printed, cases[i].print) << "case " << i;
    }
  }
}

// Compares the complete default text for two classes. Neither event is invoked, so printing needs
// no slot table.
TEST(EngineEvents, DefaultPrintNamesTheClass) {
  CCallRejected rejected(1, 2);
  EXPECT_EQ(ToString(rejected), "[qtx::CCallRejected]");
  CNetworkChangeDetected changed;
  EXPECT_EQ(ToString(changed), "[qtx::CNetworkChangeDetected]");
}

// Slot 76: call id, flag (16 present), ids ended by -1; 44 is handed over as 32.
struct CodecListSeen {
  qtx_id call = 0;
  // Starts at -1 so that a callback that never ran cannot pass for either flag value, 0 or 1.
  int flag = -1;
  std::vector<int32_t> ids;
};
CodecListSeen g_codecs;
void RecordCodecs(qtx_id call, uint8_t flag, const int32_t* ids) {
  // Replaces the whole record, so ids from an earlier case cannot mix with the new ones.
  g_codecs = CodecListSeen{call, flag, {}};
  // Nothing but the -1 stops this loop, so the event has to write the end mark for an empty list
  // and for a shortened one too.
  for (const int32_t* p = ids; *p != -1; ++p) g_codecs.ids.push_back(*p);
}

TEST(EngineEvents, RemoteCodecList) {
  std::vector<qtx_slot> table(kCallbackTableSlots, nullptr);
  table[76] = reinterpret_cast<qtx_slot>(&RecordCodecs);
  struct Case {
    std::vector<int32_t> in;
    int flag;
    std::vector<int32_t> out;
  };
  // Sixty ids, more than the bound, so 45 must arrive. All are equal, which also shows that
  // duplicates are kept.
  std::vector<int32_t> many(60, 3);
  // Order is preserved and only the one id changes: {0, 8, 44, 16} arrives as {0, 8, 32, 16} with
  // flag 1 because 16 is in it, and {44} arrives as {32} with flag 0.
  const Case cases[] = {
      {{}, 0, {}},
      {{0, 8, 44, 16}, 1, {0, 8, 32, 16}},
      {{44}, 0, {32}},
      {many, 0, std::vector<int32_t>(45, 3)},  // bounded: never more than 45 ids
  };
  for (const Case& c : cases) {
    CCallRemoteCodecList event(7, c.in);
    event.Invoke(table.data());
    EXPECT_EQ(g_codecs.call, 7u);
    EXPECT_EQ(g_codecs.flag, c.flag);
    EXPECT_EQ(g_codecs.ids, c.out);
  }
}

// Events hand over copies: the poster's buffers may be gone by delivery time.
std::string g_body;
std::vector<std::string> g_types;
// Copies by length and never looks for a NUL, so a body with a zero byte inside is recorded whole.
void RecordMessage(qtx_id, qtx_id, const char*, const char*, const char*, int32_t length, const uint8_t* body) {
  g_body.assign(reinterpret_cast<const char*>(body), static_cast<size_t>(length));
}
void RecordTypes(qtx_id, qtx_id, const char* const* types) {
  g_types.clear();
  // The array ends with a null pointer and carries no count. Each string is copied here because
  // the array may be gone once Invoke returns.
  for (const char* const* p = types; *p != nullptr; ++p) g_types.emplace_back(*p);
}
// Keeps the count as delivered next to the names, so both can be checked on their own.
struct DeviceErrorSeen {
  std::vector<std::string> names;
  int count = 0;
};
DeviceErrorSeen g_devices;
void RecordDeviceErrors(const qtx_audio_device_error* records, int32_t count) {
  g_devices = DeviceErrorSeen{{}, count};
  for (int i = 0; i < count; ++i) g_devices.names.emplace_back(records[i].name);
}

TEST(EngineEvents, CopiesAndTemporaryArrays) {
  std::vector<qtx_slot> table(kCallbackTableSlots, nullptr);
  table[59] = reinterpret_cast<qtx_slot>(&RecordMessage);
  table[116] = reinterpret_cast<qtx_slot>(&RecordTypes);
  table[143] = reinterpret_cast<qtx_slot>(&RecordDeviceErrors);

  // The explicit length matters: from a plain char pointer the string would end at the zero byte
  // and hold only "a".
  std::string body("a\0b", 3);
  CMessageReceived message(1, 2, "from", "to", "text/plain", 3, body.data());
  // Overwrites the buffer the event was built from with text of the same length. Had the event
  // kept the pointer, "xxx" would be delivered below.
  body.assign("xxx");
  message.Invoke(table.data());
  EXPECT_EQ(g_body, std::string("a\0b", 3));

  CContactChatAcceptTypes types(1, 2, {"text/plain", "message/cpim"});
  types.Invoke(table.data());
  EXPECT_EQ(g_types, (std::vector<std::string>{"text/plain", "message/cpim"}));

  // The third field picks the reported name: 0 gives "in", 1 "out", 2 "in" again, and the unknown
  // 9 the fallback text. The fourth field is not checked here.
  AudioDeviceOpenError errors({{"in", "out", 0, 1}, {"in", "out", 1, 2}, {"in", "out", 2, 3}, {"in", "out", 9, 4}});
  errors.Invoke(table.data());
  EXPECT_EQ(g_devices.count, 4);
  EXPECT_EQ(g_devices.names,
            (std::vector<std::string>{"in", "out", "in", "Something went horribly wrong"}));
}

}  // namespace

namespace {

// Slots 60 and 61: ids, then the bytes as length and pointer, then (61) the error code.
std::string g_outcome;
void RecordSent(qtx_id user, qtx_id contact, qtx_id id, int32_t length, const uint8_t* body) {
  g_outcome = std::to_string(user) + "|" + std::to_string(contact) + "|" + std::to_string(id) + "|" +
              std::string(reinterpret_cast<const char*>(body), static_cast<size_t>(length));
}
// Slot 61 starts with the same five arguments as slot 60, so RecordSent writes them first. It
// assigns g_outcome, so the code can only be appended after that call.
void RecordFailed(qtx_id user, qtx_id contact, qtx_id id, int32_t length, const uint8_t* body, int32_t code) {
  RecordSent(user, contact, id, length, body);
  g_outcome += "|" + std::to_string(code);
}

// Both outcomes must hand back the message's bytes, with a zero byte inside and with no bytes at
// all.
TEST(EngineEvents, ContactMessageOutcomesCarryTheBytes) {
  std::vector<qtx_slot> table(kCallbackTableSlots, nullptr);
  table[60] = reinterpret_cast<qtx_slot>(&RecordSent);
  table[61] = reinterpret_cast<qtx_slot>(&RecordFailed);
  const std::string bytes("a\0b", 3);
  CMessageSent sent(1, 2, 3, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  sent.Invoke(table.data());
  // The length 9 is the six characters of "1|2|3|" plus the three body bytes; without it the
  // expected text would stop at the zero byte.
  EXPECT_EQ(g_outcome, std::string("1|2|3|a\0b", 9));
  CMessageFailed failed(4, 5, 6, {}, 127);
  failed.Invoke(table.data());
  // The empty body leaves nothing between its two bars.
  EXPECT_EQ(g_outcome, "4|5|6||127");
}

}  // namespace
