// An account as origin of calls and publisher of presence, on the recording function table:
// the dial through the phone (account check, prepared number, the engine's refusal), the
// voicemail check, presence publication, the subscription flags and the new-history count.
#include <gtest/gtest.h>

#include <memory>

#include "AccountEngineFixture.h"

namespace accounttest {
namespace {

// Drives one account against the recording engine and judges it by what it returns, by the
// arguments that reached an engine slot and by the exact lines it logged. A test calls Mark() and
// then acts, and Logged() and LoggedLine() see only what came after that mark; with no mark, they
// see the log from its start. Where a test needs an engine user, it calls UpdateOptions(false)
// first, and the fixture's script for slot 11 gives that user the id 7, which then leads the
// recorded arguments.
class AccountDialingTest : public AccountEngineTest {
 protected:
  // Lines logged since the last mark, but the contact store's: the phone's local contact
  // service works on its own thread and logs whenever it gets there.
  std::vector<std::string> Logged() {
    std::vector<std::string> out;
    // The loop runs over its own copy of the lines, so a line that the contact service logs
    // meanwhile changes neither the bound nor the entries being read.
    const auto lines = log_.Lines();
    // mark_ is an index into the unfiltered log, so the category is filtered after indexing;
    // counting filtered lines in Mark() instead would shift the start.
    for (size_t i = mark_; i < lines.size(); ++i)
      if (lines[i].category != "XSVC") out.push_back(lines[i].text);
    return out;
  }
  // The whole line must match, not a part of it, so an expected text has to hold the complete
  // message, account name included.
  bool LoggedLine(const std::string& text) {
    for (const std::string& line : Logged())
      if (line == text) return true;
    return false;
  }
  void Mark() { mark_ = log_.Lines().size(); }
  size_t mark_ = 0;
};

TEST_F(AccountDialingTest, DialGoesThroughThePhone) {
  CAccount* account = AddAccount();
  SetFeature(u"strip_dial_chars", true);
  Mark();
  // An empty number gives no call and no log line on this path, unlike CreateCallWithContact at
  // the end of the test, which reports the empty number.
  EXPECT_FALSE(account->CreateCall(u"", CVariant(), false));
  EXPECT_TRUE(Logged().empty());
  // No engine user yet: the phone refuses the account before it looks at the number.
  EXPECT_FALSE(account->CreateCall(u"+1 (650) 253-0000", CVariant(), false));
  EXPECT_TRUE(LoggedLine("Call create failed because the account is invalid. Account - office"));
  // This creates the engine user, so the same dial now gets past the account check that refused it
  // above.
  account->UpdateOptions(false);
  ASSERT_TRUE(account->userControl);
  // The engine refuses the call: no call object is left, none is listed.
  Mark();
  // A negative answer from slot 19, the engine's call creation, stands for the refusal. The "Try
  // to dial" line is still expected, with the spaces, brackets and dash gone and the plus kept, so
  // the number is prepared and logged even when the engine then refuses.
  Recorder::Answers()[19] = -6;
  EXPECT_FALSE(account->CreateCall(u"+1 (650) 253-0000", CVariant(), false));
  EXPECT_TRUE(LoggedLine("Try to dial '+16502530000' via 'office'"));
  EXPECT_EQ(phone->GetCalls().GetCount(), 0u);
  // The engine creates it: the prepared number is dialled and the call is listed.
  Recorder::Answers().erase(19);
  // The script plays the engine's part: it writes the new call's id through the out pointer and
  // returns 0 for success. That pointer is the "ptr" in the recorded arguments, since its value
  // differs from run to run.
  Script<19>() = [](qtx_id, const char*, qtx_id* call) {
    *call = 41;
    return qtx_result{0};
  };
  // ArgsOf() returns the first call of a slot since the last clear, so without this the refused
  // dial could satisfy the check on slot 19. Clearing empties the record but leaves the scripts in
  // place.
  Recorder::Clear();
  const TRefCountPtr<CCall> call = account->CreateCall(u"+1 (650) 253-0000", CVariant(), false);
  ASSERT_TRUE(call);
  EXPECT_EQ(ArgsOf(19), "7,\"+16502530000\",ptr");
  EXPECT_EQ(phone->GetCalls().GetCount(), 1u);
  // This empties the phone's list only; the local pointer keeps its own reference to the call
  // until the test ends.
  phone->GetCalls().Clear();

  Mark();
  EXPECT_FALSE(account->CreateCallWithContact(nullptr, u"", CVariant(), false));
  EXPECT_TRUE(LoggedLine("Attempted to dial an empty-string phone number from account office"));
}

TEST_F(AccountDialingTest, VoicemailCheck) {
  struct Row {
    bool feature;
    const char16_t* own;
    const char16_t* server;
    const char* dialled;  // the number dialled, "" none
    bool missingLogged;
  };
  // The account's own extension wins over the server's: *97 is dialled although *98 is set too,
  // and *98 only when the own one is empty. With neither, the missing extension is logged; with
  // the feature off nothing is dialled, although both are set.
  const Row rows[] = {
      {true, u"*97", u"*98", "*97", false},
      {true, u"", u"*98", "*98", false},
      {true, u"", u"", "", true},
      {false, u"*97", u"*98", "", false},
  };
  CAccount* account = AddAccount();
  account->UpdateOptions(false);
  for (const Row& row : rows) {
    SCOPED_TRACE(&row - rows);
    SetFeature(u"voice_mail_check", row.feature);
    account->voicemailCheckExtension = CPropertyString(row.own);
    account->voicemailCheckExtensionServer = CPropertyString(row.server);
    Mark();
    const std::string dialled = std::string(row.dialled);
    EXPECT_EQ(static_cast<bool>(account->CheckVoiceMail(CVariant())), !dialled.empty());
    // Each row starts with an empty call list, so a call made by one row cannot affect the next.
    phone->GetCalls().Clear();
    EXPECT_EQ(LoggedLine("Try to dial '" + dialled + "' via 'office'"), !dialled.empty());
    EXPECT_EQ(LoggedLine("Unable to find VoicemailCheckExtension!"), row.missingLogged);
    // Only the row with the feature off gets here. It must leave no line at all, not even the one
    // about a missing extension; the lines are joined so that a failure shows what was logged.
    if (dialled.empty() && !row.missingLogged) {
      const std::vector<std::string> lines = Logged();
      std::string all;
      for (const std::string& line : lines) all += line + "\n";
      EXPECT_TRUE(lines.empty()) << all;
    }
  }
}

TEST_F(AccountDialingTest, SubscriptionFlags) {
  struct Row {
    bool presence;
    bool blf;
    bool blfFeature;
    int flags;
  };
  // Presence adds 1 and BLF adds 2, so both together give 3. BLF counts only while its feature is
  // on: with both options set and the feature off the result is 1, and with BLF alone it is 0.
  const Row rows[] = {
      {false, false, true, 0}, {true, false, true, 1}, {false, true, true, 2},
      {true, true, true, 3},   {true, true, false, 1}, {false, true, false, 0},
  };
  CAccount* account = AddAccount();
  for (const Row& row : rows) {
    SetFeature(u"blf", row.blfFeature);
    account->subscribePresence = CPropertyBoolean(row.presence);
    account->useBLF = CPropertyBoolean(row.blf);
    EXPECT_EQ(account->GetSubscriptionFlags(), row.flags) << &row - rows;
  }
}

TEST_F(AccountDialingTest, PresenceIsPublishedOnlyWhileRegistered) {
  struct Row {
    bool feature;
    bool publish;
    eAccountState_tag state;
    ePresenceState_tag presence;
    const char* published;  // the arguments of the engine's publication, "-" none
  };
  // Invisible is still published, but as closed with the note "Offline", so watchers see an
  // offline user. The last four rows each spoil one condition: the state (twice), the account's
  // publish option, and the feature.
  const Row rows[] = {
      {true, true, EACCOUNT_STATE_REGISTERED, PRESENCE_BUSY, "7,1,\"Busy\",0"},
      {true, true, EACCOUNT_STATE_REGISTERED, PRESENCE_INVISIBLE, "7,0,\"Offline\",0"},
      {true, true, EACCOUNT_STATE_WAIT_FOR_NETWORK_DISCOVERY, PRESENCE_ONLINE, "-"},
      {true, true, EACCOUNT_STATE_NOT_REGISTERED, PRESENCE_ONLINE, "-"},
      {true, false, EACCOUNT_STATE_REGISTERED, PRESENCE_ONLINE, "-"},
      {false, true, EACCOUNT_STATE_REGISTERED, PRESENCE_ONLINE, "-"},
  };
  CAccount* account = AddAccount();
  account->UpdateOptions(false);
  ASSERT_TRUE(account->userControl);
  for (const Row& row : rows) {
    SCOPED_TRACE(&row - rows);
    SetFeature(u"presence", row.feature);
    account->publishPresence = CPropertyBoolean(row.publish);
    account->SetState(row.state);
    // Cleared after SetState() and before the publication, so that anything the state change
    // itself sends is not taken for the result of PublishPresence().
    Recorder::Clear();
    account->PublishPresence(row.presence);
    // ArgsOf() gives "-" when slot 150 was not called, which is why the table uses that mark.
    // Otherwise both texts are cut at their last comma, so "7,1,\"Busy\",0" is compared as
    // 7,1,"Busy".
    const std::string args = ArgsOf(150);
    if (std::string(row.published) == "-") {
      EXPECT_EQ(args, "-");
    } else {
      // The user id, open, the note; the expiry the glue adds is not checked here.
      EXPECT_EQ(args.substr(0, args.rfind(',')), std::string(row.published).substr(0, std::string(row.published).rfind(',')));
    }
  }
}

TEST_F(AccountDialingTest, SameAccount) {
  struct Row {
    eAccountProtocol_tag protocol;
    const char16_t* host;
    const char16_t* context;
    const char16_t* username;
    bool same;
  };
  // Against a SIP account alice at example.org through proxy.example.org.
  const Row rows[] = {
      {EACCOUNT_PROTOCOL_SIP, u"proxy.example.org", u"example.org", u"alice", true},
      {EACCOUNT_PROTOCOL_SIP, u"PROXY.Example.org", u"EXAMPLE.org", u"alice", true},
      {EACCOUNT_PROTOCOL_SIP, u"proxy.example.org", u"example.org", u"Alice", false},
      {EACCOUNT_PROTOCOL_SIP, u"other.example.org", u"example.org", u"alice", false},
      {EACCOUNT_PROTOCOL_SIP, u"proxy.example.org", u"example.com", u"alice", false},
      {EACCOUNT_PROTOCOL_IAX, u"proxy.example.org", u"example.org", u"alice", false},
  };
  CAccount* account = AddAccount();
  account->host = CPropertyString(u"proxy.example.org");
  for (const Row& row : rows) {
    // Neither account has an engine user and this one is not in the phone's list, so the answer
    // rests on the fields alone.
    CAccount other(phone);
    other.protocolType.SetValue(row.protocol);
    other.host = CPropertyString(row.host);
    other.context = CPropertyString(row.context);
    other.username = CPropertyString(row.username);
    EXPECT_EQ(account->IsSameAccount(other), row.same) << &row - rows;
  }
}

// Two SIP accounts written two ways are one account when the fields' reader takes the same
// user, domain and outbound proxy from them; another port, user or protocol is another.
TEST_F(AccountDialingTest, SameAccountAsTheFieldsAreRead) {
  // The fields of one account as a user might type them. An empty proxy means none; the pointer
  // itself must not be null, because make() reads its first character.
  struct Side {
    const char16_t* user;
    const char16_t* server;
    const char16_t* proxy;
    eUserTransport_tag transport;
    eAccountProtocol_tag protocol;
  };
  struct Row {
    const char* what;
    Side mine;
    Side theirs;
    bool same;
  };
  constexpr eUserTransport_tag kUdp = ETRANSPORT_TYPE_UDP;
  constexpr eUserTransport_tag kTls = ETRANSPORT_TYPE_TLS;
  constexpr eAccountProtocol_tag kSip = EACCOUNT_PROTOCOL_SIP;
  // A port equal to the default of the transport in use counts as unwritten: 5060 over UDP, 5061
  // with TLS, whether TLS comes from "sips:" or from the setting. So example.org:5061 over UDP is
  // a different account from example.org. IPv6 addresses compare by value, making [0:0::1] equal
  // to [::1]. Text that cannot be read is compared as text, ignoring letter case, and does not
  // match a readable field.
  const Row rows[] = {
      {"a scheme", {u"alice", u"example.org", u"", kUdp, kSip}, {u"alice", u"sip:example.org", u"", kUdp, kSip}, true},
      {"a scheme, a transport, letter case",
       {u"alice", u"example.org", u"", kUdp, kSip},
       {u"alice", u"SIP:Example.ORG;transport=tcp", u"", kUdp, kSip},
       true},
      {"a name-addr", {u"alice", u"example.org", u"", kUdp, kSip}, {u"alice", u"<sip:example.org>", u"", kUdp, kSip}, true},
      {"sips against the TLS setting",
       {u"alice", u"sips:example.org:5061", u"", kUdp, kSip},
       {u"alice", u"example.org:5061", u"", kTls, kSip},
       true},
      {"an address as the user name",
       {u"alice", u"example.org", u"", kUdp, kSip},
       {u"sip:alice@example.org", u"example.org", u"", kUdp, kSip},
       true},
      {"the domain of the address alone",
       {u"alice", u"example.org", u"", kUdp, kSip},
       {u"sip:alice@example.org", u"", u"", kUdp, kSip},
       true},
      {"a proxy with a scheme and lr",
       {u"alice", u"example.org", u"proxy.example.org", kUdp, kSip},
       {u"alice", u"sip:example.org", u"<sip:proxy.example.org;lr>", kUdp, kSip},
       true},
      {"the default port written",
       {u"alice", u"127.0.0.1", u"", kUdp, kSip},
       {u"alice", u"sip:127.0.0.1:5060", u"", kUdp, kSip},
       true},
      {"the TLS default port written", {u"alice", u"sips:example.org", u"", kUdp, kSip}, {u"alice", u"example.org:5061", u"", kTls, kSip}, true},
      {"the TLS default port over UDP", {u"alice", u"example.org", u"", kUdp, kSip}, {u"alice", u"example.org:5061", u"", kUdp, kSip}, false},
      {"an IPv6 address by its value", {u"alice", u"[0:0::1]", u"", kUdp, kSip}, {u"alice", u"sip:[::1]:5060", u"", kUdp, kSip}, true},
      {"another IPv6 address", {u"alice", u"[::1]", u"", kUdp, kSip}, {u"alice", u"[::2]", u"", kUdp, kSip}, false},
      {"a proxy's default port and letter case",
       {u"alice", u"example.org", u"Proxy.Example.org:5060", kUdp, kSip},
       {u"alice", u"example.org", u"proxy.example.org", kUdp, kSip},
       true},
      {"another port", {u"alice", u"example.org", u"", kUdp, kSip}, {u"alice", u"example.org:5070", u"", kUdp, kSip}, false},
      {"another port, both with a scheme",
       {u"alice", u"sip:example.org", u"", kUdp, kSip},
       {u"alice", u"sip:example.org:5070", u"", kUdp, kSip},
       false},
      {"another domain", {u"alice", u"example.org", u"", kUdp, kSip}, {u"alice", u"sip:example.com", u"", kUdp, kSip}, false},
      {"another user", {u"alice", u"example.org", u"", kUdp, kSip}, {u"sip:bob@example.org", u"", u"", kUdp, kSip}, false},
      {"the user in another letter case",
       {u"alice", u"example.org", u"", kUdp, kSip},
       {u"Alice", u"sip:example.org", u"", kUdp, kSip},
       false},
      {"another proxy port",
       {u"alice", u"example.org", u"proxy.example.org", kUdp, kSip},
       {u"alice", u"example.org", u"sip:proxy.example.org:5070", kUdp, kSip},
       false},
      {"another protocol",
       {u"alice", u"example.org", u"", kUdp, kSip},
       {u"alice", u"sip:example.org", u"", kUdp, EACCOUNT_PROTOCOL_IAX},
       false},
      {"unreadable, the same text",
       {u"alice", u"sip:sip:example.org", u"", kUdp, kSip},
       {u"alice", u"SIP:sip:example.org", u"", kUdp, kSip},
       true},
      {"unreadable against readable",
       {u"alice", u"sip:sip:example.org", u"", kUdp, kSip},
       {u"alice", u"example.org", u"", kUdp, kSip},
       false},
  };
  // Builds an account owned by the returned pointer alone: it is not added to the phone's list,
  // and it is destroyed at the end of its row.
  const auto make = [this](const Side& side) {
    auto account = std::make_unique<CAccount>(phone);
    account->protocolType.SetValue(side.protocol);
    account->username = CPropertyString(side.user);
    account->context = CPropertyString(side.server);
    account->host = CPropertyString(side.proxy);
    // The outbound proxy is switched on exactly when the row names one, so rows without a proxy
    // compare accounts that do not use it.
    account->useOutboundProxy = CPropertyBoolean(side.proxy[0] != u'\0');
    account->transportType.SetValue(side.transport);
    return account;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::unique_ptr<CAccount> mine = make(row.mine);
    const std::unique_ptr<CAccount> theirs = make(row.theirs);
    EXPECT_EQ(mine->IsSameAccount(*theirs), row.same);
    EXPECT_EQ(theirs->IsSameAccount(*mine), row.same) << "either way round";
  }
}

TEST_F(AccountDialingTest, HistoryNewCount) {
  CAccount* account = AddAccount();
  // Drops the events that adding the account may have fired, so that the later checks count only
  // those of the new-history count.
  TakeAccountEvents();
  // -1 means not counted yet, which is different from 0, no new entries. The first increment
  // therefore goes from -1 straight to 1, not to 0.
  EXPECT_EQ(account->GetHistoryNewCount(), -1);
  Mark();
  // Uncounted: 1 at once; the recount that follows reports later.
  account->IncrementNewCount();
  EXPECT_EQ(account->GetHistoryNewCount(), 1);
  EXPECT_TRUE(LoggedLine("Account = office history new count updated from -1 to 1"));
  EXPECT_EQ(TakeAccountEvents(), (std::vector<std::string>{"updated:1"}));
  // From here the count goes 1, 2, 1, 0, and the three changes must give three events, one each.
  account->IncrementNewCount();
  EXPECT_EQ(account->GetHistoryNewCount(), 2);
  account->DecrementNewCount();
  account->DecrementNewCount();
  EXPECT_EQ(account->GetHistoryNewCount(), 0);
  EXPECT_EQ(TakeAccountEvents().size(), 3u);
  // Never below 0.
  account->DecrementNewCount();
  EXPECT_EQ(account->GetHistoryNewCount(), 0);
  Mark();
  // Setting the value it already has returns false and leaves neither a log line nor an event, so
  // listeners hear of real changes only.
  EXPECT_FALSE(account->SetNewCount(0));
  EXPECT_TRUE(Logged().empty());
  EXPECT_TRUE(TakeAccountEvents().empty());
  // Besides checking the change, this leaves the count at 5, so the 0 expected after
  // ChangeHistoryStatus() below can only come from a reset.
  EXPECT_TRUE(account->SetNewCount(5));
  EXPECT_EQ(TakeAccountEvents(), (std::vector<std::string>{"updated:1"}));
  // The phone's history store takes the recount, the deletion and the status change; the
  // status change makes the count 0. The phone's local contact service takes the lookup.
  EXPECT_TRUE(account->QueryHistoryNewCount());
  EXPECT_TRUE(account->DeleteHistory());
  EXPECT_TRUE(account->ChangeHistoryStatus(2));
  EXPECT_EQ(account->GetHistoryNewCount(), 0);
  EXPECT_TRUE(account->IsContactAssigned());
  // An account without an ident names no rows of its own: nothing starts.
  account->ident = CPropertyIdent(u"");
  EXPECT_FALSE(account->QueryHistoryNewCount());
  EXPECT_FALSE(account->DeleteHistory());
  EXPECT_FALSE(account->ChangeHistoryStatus(2));
}

}  // namespace
}  // namespace accounttest
