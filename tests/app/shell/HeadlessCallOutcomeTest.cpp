// What a call to baresip through the real headless program says when an operation cannot do
// what it was asked: a recording whose file cannot be made or written ("recording_failed"
// with the reason, the call going on, the history holding only what was written; the
// recording folder a small tmpfs in a mount namespace of the test's own), a blind transfer to
// nobody (refused, nothing held), one whose transferee calls on while the person asks for
// the call back ("unhold" refused, the outcome told), and "hold" or "unhold" of a call that
// is held already, not held, or has ended.
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>

#include "HeadlessCallSetUp.h"
#include "peer/mount_namespace.h"
#include "peer/sqlite_cli.h"

namespace {

using namespace headless;

// A call to bob placed through "createCall" and answered there; empty when it was not.
std::string CallBob(AccountClient& client) {
  const size_t before = client.callbacks.size();
  const std::string call = CreateCallTo(client, "bob", before);
  if (call.empty() || !client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "accepted"); }))
    return "";
  return call;
}

// Answers the callbacks for a while: what should not come has had its time to.
void Settle(AccountClient& client, std::chrono::seconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  client.AnswerUntil([&] { return std::chrono::steady_clock::now() > until; });
}

std::string Unquoted(const std::string& text) {
  return text.size() >= 2 && text.front() == '"' && text.back() == '"' ? text.substr(1, text.size() - 2) : text;
}

// The recording folder in the sandbox: a tmpfs of size bytes when size is not 0, full when
// fill; unmounted before the sandbox goes.
class RecordingFolder {
 public:
  RecordingFolder(const Sandbox& sandbox, size_t size, bool fill) : path_(sandbox.Root() + "/recordings") {
    std::filesystem::create_directories(path_);
    if (size == 0) return;
    const std::string options = "size=" + std::to_string(size) + ",mode=0700";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    if (mounted_ && fill) filled_ = peertest::FillFileSystem(path_);
  }
  ~RecordingFolder() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool Ready(bool fill) const { return mounted_ && (!fill || filled_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  bool mounted_ = false;
  bool filled_ = false;
};

struct RecordingCase {
  const char* name;
  size_t tmpfsSize;      // 0: the sandbox's own disk
  bool fill;             // the tmpfs filled before the call
  const char* folder;    // "record_path" below the recording folder ("" for itself)
  std::string templ;     // "record_filename"
  bool automatic;        // "record_calls": the recording starts with the answer
  int format;            // "record_format": 0 WAV, 1 MP3
  const char* reason;    // in the "recording_failed" error's text; nullptr: it records
  bool cut;              // a file holding what was written stays, and the history lists it
};

// One case in a network and a mount namespace of its own; its step, or kNamespaceSkip.
int RecordingRow(const RecordingCase& row) {
  return peertest::InLoopbackNamespace([&row] {
    if (!peertest::EnterPrivateMountNamespace()) return peertest::kNamespaceSkip;
    CallSetUp setUp;
    RecordingFolder folder(setUp.program.sandbox, row.tmpfsSize, row.fill);
    if (row.tmpfsSize != 0 && !folder.Ready(row.fill)) return peertest::kNamespaceSkip;
    // A regular file where the case wants a folder beneath it.
    std::ofstream(folder.Path() + "/plain") << "not a folder\n";
    int step = 0;
    CHILD_CHECK(setUp.Up("auto", step), step);
    AccountClient& client = setUp.client;
    const std::string general = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"optionsGeneral")"), client.callbacks));
    const std::string path = folder.Path() + (*row.folder ? std::string("/") + row.folder : "");
    CHILD_CHECK(!general.empty() && client.Set(general, "recordPath", "\"" + path + "\"") &&
                    client.Set(general, "recordFilename", "\"" + row.templ + "\"") &&
                    client.Set(general, "recordCalls", row.automatic ? "true" : "false") &&
                    client.Set(general, "recordFormat", std::to_string(row.format)),
                20);
    const std::string call = CallBob(client);
    CHILD_CHECK(!call.empty(), 21);
    const auto events = [&] { return CallEvents(client.callbacks, call); };
    if (!row.automatic) {
      const std::string answer = setUp.Execute(call, "record", "true");
      CHILD_CHECK(answer.find(row.reason && !row.cut ? R"("result":1)" : R"("result":0)") != std::string::npos, 22);
    }
    const std::string file = Unquoted(client.Get(call, "recordingFilename"));
    if (row.reason && !row.cut) {
      // Refused at once, with the reason; never told as started; no file left; the call goes on.
      CHILD_CHECK(client.AnswerUntil([&] { return Has(events(), "recording_failed"); }), 23);
      const std::string error = ErrorOfEvent(client.callbacks, call, "recording_failed");
      const std::string text = client.Get(error, "text");
      if (text.find(row.reason) == std::string::npos) std::fprintf(stderr, "%s: %s\n", row.name, text.c_str());
      CHILD_CHECK(text.find(row.reason) != std::string::npos, 24);
      Settle(client, std::chrono::seconds(2));
      CHILD_CHECK(!Has(events(), "recording_started") && client.Get(call, "isRecording") == "false", 25);
      std::error_code absent;
      CHILD_CHECK(!std::filesystem::exists(file, absent), 26);
      CHILD_CHECK(client.Get(call, "isEstablished") == "true", 27);
    } else {
      CHILD_CHECK(client.AnswerUntil([&] { return Has(events(), "recording_started"); }), 30);
      if (row.cut) {
        // The disk fills within the first seconds: told then, with the reason, and the part
        // ends there without being asked.
        CHILD_CHECK(client.AnswerUntil([&] { return Has(events(), "recording_stopped"); }), 31);
        CHILD_CHECK(Has(events(), "recording_failed"), 32);
        const std::string text = client.Get(ErrorOfEvent(client.callbacks, call, "recording_failed"), "text");
        if (text.find(row.reason) == std::string::npos) std::fprintf(stderr, "%s: %s\n", row.name, text.c_str());
        CHILD_CHECK(text.find(row.reason) != std::string::npos, 33);
        CHILD_CHECK(client.Get(call, "isRecording") == "false", 34);
        const size_t samples = baresiptest::ReadWavSamples(Unquoted(client.Get(call, "recordingFilename"))).size();
        CHILD_CHECK(samples > 0 && samples < static_cast<size_t>(3 * kRate), 35);
      } else {
        // Three seconds of the call.
        Settle(client, std::chrono::seconds(3));
        CHILD_CHECK(setUp.Execute(call, "record", "false").find(R"("result":0)") != std::string::npos, 36);
        CHILD_CHECK(client.AnswerUntil([&] { return Has(events(), "recording_stopped"); }), 37);
        CHILD_CHECK(!Has(events(), "recording_failed"), 38);
        const std::string written = Unquoted(client.Get(call, "recordingFilename"));
        std::error_code absent;
        const uintmax_t bytes = std::filesystem::file_size(written, absent);
        // Three seconds of WAV, or of MP3 (LAME's 8 kHz mono frames, a few kilobytes).
        CHILD_CHECK(row.format == 0 ? baresiptest::ReadWavSamples(written).size() >= static_cast<size_t>(2 * kRate)
                                    : !absent && bytes > 2000,
                    39);
      }
      CHILD_CHECK(client.Get(call, "isEstablished") == "true", 45);
    }
    CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 40);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(events(), "removed"); }), 41);
    CHILD_CHECK(setUp.Stop(), 42);
    // The history lists the recording only where a file of it was written.
    const std::string db = setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
    CHILD_CHECK(peertest::SqliteQuery(db, "SELECT count(*) FROM History") != "0", 43);
    const std::string stored = ReadBytes(db) + ReadBytes(db + "-wal");
    CHILD_CHECK(peertest::HoldsText(stored, "rec-001") == (row.reason == nullptr || row.cut), 44);
    return 0;
  });
}

TEST(HeadlessCallOutcome, ARecordingThatCannotBeWrittenSaysWhyAndTheHistoryKeepsWhatWasWritten) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  const RecordingCase rows[] = {
      {"a full file system", 1 << 20, true, "", "rec-{recording_part}", false, 0, "No space left on device", false},
      {"40 KiB free", 40 << 10, false, "", "rec-{recording_part}", false, 0, "No space left on device", true},
      {"a folder that cannot be made", 0, false, "plain/sub", "rec-{recording_part}", false, 0, "Not a directory",
       false},
      {"a 300-character name", 0, false, "", "rec-{recording_part}" + std::string(290, 'n'), false, 0,
       "File name too long", false},
      {"started by itself on a full file system", 1 << 20, true, "", "rec-{recording_part}", true, 0,
       "No space left on device", false},
      {"a template with folders", 0, false, "", "{YYYY}/{MM}/rec-{recording_part}", false, 0, nullptr, false},
      {"an MP3", 0, false, "", "rec-{recording_part}", false, 1, nullptr, false},
  };
  for (const RecordingCase& row : rows) {
    SCOPED_TRACE(row.name);
    const int rc = RecordingRow(row);
    if (rc == peertest::kNamespaceSkip)
      GTEST_SKIP() << "no permission to make a network and a mount namespace (unshare -n -m and tmpfs need root)";
    EXPECT_EQ(rc, 0) << row.name << ": failed at step " << rc;
  }
}

}  // namespace

namespace {

// The names of call's events from index from on.
std::vector<std::string> EventsSince(const AccountClient& client, const std::string& call, size_t from) {
  return CallEvents(CallbacksSince(client, from), call);
}

// Hangs call up and, once its "hangup" event comes, asks "hold", "unhold" and "transferBlind"
// of it before answering that event; the replies by method (the hang-up's as "hangup").
std::map<std::string, std::string> AskedDuringHangup(AccountClient& client, const std::string& call) {
  std::map<int, std::string> methodOf{{++client.id, "hangup"}};
  std::map<std::string, std::string> replies;
  if (!client.ws.SendText(Request(client.id, "execute", call + R"(,"hangup")"))) return replies;
  const std::string hangup = R"("params":[)" + std::string(kCallCallback) + "," + call + R"(,"hangup")";
  static const std::regex idOf(R"re("id":("[^"]*"|[0-9]+))re");
  std::string message;
  bool asked = false;
  while ((!asked || replies.size() < methodOf.size()) && client.ws.Receive(message, 20000)) {
    message = Compact(message);
    std::fprintf(stderr, "< %s\n", message.c_str());
    std::smatch id;
    if (!std::regex_search(message, id, idOf)) break;
    if (message.find(R"("method":"callback")") == std::string::npos) {
      const auto method = methodOf.find(std::atoi(id[1].str().c_str()));
      if (method != methodOf.end()) replies[method->second] = message;
      continue;
    }
    client.callbacks.push_back(message);
    if (!asked && message.find(hangup) != std::string::npos) {
      asked = true;
      for (const auto& [method, arguments] : std::vector<std::pair<std::string, std::string>>{
               {"hold", ""}, {"unhold", ""}, {"transferBlind", R"(,"carol")"}}) {
        methodOf[++client.id] = method;
        client.ws.SendText(Request(client.id, "execute", call + ",\"" + method + "\"" + arguments));
      }
    }
    client.ws.SendText(R"({"jsonrpc":"2.0","id":)" + id[1].str() + R"(,"result":null})");
  }
  return replies;
}

// carol: baresip at 127.0.0.1:5060, where the account's domain without a port leads (so the
// Refer-To our blind transfer names), answering only when told.
bool StartCarol(baresiptest::Process& carol, const CallSetUp& setUp) {
  carol.SetPort(5060);
  return StartBaresip(carol, "carol", setUp.kamailio.port(), "manual", 600.0);
}

// "transferBlind" of call to carol: bob takes the REFER (202) and calls carol, who rings. The
// person's "unhold" then is refused with its reason, since bob calls on whatever this phone
// does: no "transfer_failed", no "unhold", the call held and still the transfer's source.
// 0, or the step that failed (from step on).
int RefusedWhileCarolRings(CallSetUp& setUp, const std::string& call, const baresiptest::Process& carol, int step) {
  AccountClient& client = setUp.client;
  const size_t before = client.callbacks.size();
  CHILD_CHECK(setUp.Execute(call, "transferBlind", R"("carol")").find(R"("result":0)") != std::string::npos, step);
  CHILD_CHECK(client.AnswerUntil([&] { return Has(EventsSince(client, call, before), "transfer_started"); }),
              step + 1);
  CHILD_CHECK(client.AnswerUntil([&] { return carol.Log().find("Incoming call from") != std::string::npos; }),
              step + 2);
  const std::string answer = setUp.Execute(call, "unhold");
  std::fprintf(stderr, "unhold while carol rings: %s\n", answer.c_str());
  CHILD_CHECK(answer.find(R"("code":2)") != std::string::npos && answer.find("being transferred") != std::string::npos,
              step + 3);
  Settle(client, std::chrono::seconds(2));
  const std::vector<std::string> after = EventsSince(client, call, before);
  CHILD_CHECK(!Has(after, "transfer_failed") && !Has(after, "unhold"), step + 4);
  CHILD_CHECK(client.Get(call, "isHold") == "true" && client.Get(call, "isTransferSource") == "true", step + 5);
  // A second "hold" of the call would fire "hold" again: refused the same way.
  CHILD_CHECK(setUp.Execute(call, "hold").find("being transferred") != std::string::npos, step + 6);
  return 0;
}

// A blind transfer to nobody ("", blanks) is refused at once and holds nothing. Once bob took
// the REFER of one to carol, "unhold" is refused while she rings; her refusal comes back in
// bob's NOTIFY as "transfer_failed" with her status, and the call resumes. Once the call has
// ended, "hold" and "unhold" answer 1.
TEST(HeadlessCallOutcome, ABlindTransferToNobodyIsRefusedAndOneTheTargetRefusesResumesTheCall) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    baresiptest::Process carol;
    CHILD_CHECK(StartCarol(carol, setUp), 19);
    const std::string call = CallBob(client);
    CHILD_CHECK(!call.empty(), 20);
    int step = 20;
    for (const char* target : {"", " ", "\\t "}) {
      step += 2;
      const size_t before = client.callbacks.size();
      const std::string answer = setUp.Execute(call, "transferBlind", std::string("\"") + target + "\"");
      CHILD_CHECK(answer.find(R"("result":1)") != std::string::npos, step);
      Settle(client, std::chrono::seconds(1));
      const std::vector<std::string> after = EventsSince(client, call, before);
      CHILD_CHECK(!Has(after, "hold") && !Has(after, "transfer_started") && client.Get(call, "isHold") == "false" &&
                      client.Get(call, "isTransferSource") == "false",
                  step + 1);
    }
    const size_t before = client.callbacks.size();
    const int refused = RefusedWhileCarolRings(setUp, call, carol, 32);
    if (refused != 0) std::fprintf(stderr, "carol:\n%s\nbob:\n%s\n", carol.Log().c_str(), setUp.bob.Log().c_str());
    CHILD_CHECK(refused == 0, refused);
    // carol declines: bob's NOTIFY carries her 486, and the call is back in talk.
    CHILD_CHECK(carol.Command("/hangup"), 40);
    CHILD_CHECK(client.AnswerUntil([&] {
      const std::vector<std::string> names = EventsSince(client, call, before);
      return Has(names, "transfer_failed") && Has(names, "unhold");
    }),
                41);
    const std::string error = ErrorOfEvent(client.callbacks, call, "transfer_failed");
    std::fprintf(stderr, "transfer_failed: %s %s\n", client.Get(error, "layerCode").c_str(),
                 client.Get(error, "text").c_str());
    CHILD_CHECK(client.Get(error, "text").find("taken back") == std::string::npos, 42);
    CHILD_CHECK(client.Get(call, "isHold") == "false" && client.Get(call, "isTransferSource") == "false", 43);
    CHILD_CHECK(client.Get(call, "isEstablished") == "true", 44);
    // Held and resumed again as any call; "unhold" of the call in talk is refused, with why.
    const std::string notHeld = setUp.Execute(call, "unhold");
    CHILD_CHECK(notHeld.find(R"("code":2)") != std::string::npos && notHeld.find("not on hold") != std::string::npos,
                45);
    CHILD_CHECK(setUp.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 46);
    const std::string again = setUp.Execute(call, "hold");
    CHILD_CHECK(again.find(R"("code":2)") != std::string::npos && again.find("already on hold") != std::string::npos,
                47);
    CHILD_CHECK(setUp.Execute(call, "unhold").find(R"("result":0)") != std::string::npos, 48);

    // Asked while the "hangup" event is still unanswered, the call has ended and is not gone
    // yet: "hold", "unhold" and a transfer answer 1.
    const std::map<std::string, std::string> late = AskedDuringHangup(client, call);
    for (const char* method : {"hold", "unhold", "transferBlind"})
      if (late.count(method) == 0 || late.at(method).find(R"("result":1)") == std::string::npos)
        std::fprintf(stderr, "%s after the end: %s\n", method, late.count(method) ? late.at(method).c_str() : "none");
    CHILD_CHECK(late.count("hold") && late.at("hold").find(R"("result":1)") != std::string::npos, 52);
    CHILD_CHECK(late.count("unhold") && late.at("unhold").find(R"("result":1)") != std::string::npos, 53);
    CHILD_CHECK(late.count("transferBlind") && late.at("transferBlind").find(R"("result":1)") != std::string::npos,
                54);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }), 55);
    CHILD_CHECK(setUp.Stop(), 60);
    return 0;
  }));
}

// Once bob took the REFER, "unhold" is refused while carol rings; when she answers, bob's
// NOTIFY "200 OK" is taken: "transfer_success", and the call ends, bob talking to carol alone.
TEST(HeadlessCallOutcome, ATransferTheTransfereeTookCannotBeTakenBackAndItsSuccessIsTold) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    baresiptest::Process carol;
    CHILD_CHECK(StartCarol(carol, setUp), 19);
    const std::string call = CallBob(client);
    CHILD_CHECK(!call.empty(), 20);
    const size_t before = client.callbacks.size();
    const int refused = RefusedWhileCarolRings(setUp, call, carol, 21);
    if (refused != 0) std::fprintf(stderr, "carol:\n%s\nbob:\n%s\n", carol.Log().c_str(), setUp.bob.Log().c_str());
    CHILD_CHECK(refused == 0, refused);
    CHILD_CHECK(carol.Command("/accept"), 30);
    CHILD_CHECK(client.AnswerUntil([&] {
      const std::vector<std::string> names = EventsSince(client, call, before);
      return Has(names, "transfer_success") && Has(names, "removed");
    }),
                31);
    const std::vector<std::string> names = EventsSince(client, call, before);
    CHILD_CHECK(!Has(names, "transfer_failed") && !Has(names, "unhold"), 32);
    // bob's NOTIFY was answered 200, not dropped; he ends up with carol's call only.
    CHILD_CHECK(client.AnswerUntil([&] { return carol.Log().find("Call established") != std::string::npos; }), 33);
    CHILD_CHECK(setUp.Stop(), 40);
    return 0;
  }));
}

}  // namespace
