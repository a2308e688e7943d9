// What a call to baresip through the real headless program says when an operation cannot do
// what it was asked: a recording whose file cannot be made or written, as WAV and as MP3, at
// its start, while it is written and at the part after a hold, of a call alone and of one in
// a conference ("recording_failed" with the reason, "recording_stopped" once for a recording
// that had started, the call going on, no empty file, the history holding only what was
// written; the recording folder a small tmpfs in a mount namespace of the test's own), a
// relative recording folder (in the data folder), a blind transfer to nobody (refused,
// nothing held), one whose transferee calls on while the person asks for the call back
// ("unhold" refused, the outcome told), and "hold" or "unhold" of a call that is held
// already, not held, or has ended.
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>

#include "HeadlessCallSetUp.h"
#include "peer/mount_namespace.h"
#include "peer/sqlite_cli.h"

namespace {

using namespace headless;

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
  bool conference = false;  // the call joins a conference of its own before it records
  bool afterHold = false;   // every part a file of its own: the tmpfs filled while the call is held
};

// The files in the recording folder but those of the row's own making ("plain", "filler").
std::vector<std::string> RecordingFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ignored) && name != "plain" && name != "filler") files.push_back(entry.path().string());
  }
  return files;
}

// Whether the file holds what was written of a recording: WAV samples, or MP3 frames after
// the ID3v2 tag that opens the file.
bool HoldsSound(const std::string& file, int format) {
  return format == 0 ? !baresiptest::ReadWavSamples(file).empty() : Mp3Seconds(file) > 0;
}

// The recording details of the history, in order: "started=<file>" and "ended=<file>".
std::string RecordingDetails(const std::string& db) {
  return peertest::SqliteQuery(db,
                               "SELECT group_concat(printf('%s=%s', CASE Event WHEN 268444416 THEN 'started' ELSE "
                               "'ended' END, String), ' ') FROM (SELECT * FROM DetailView WHERE Event IN (268444416, "
                               "268444672) ORDER BY ID)");
}

// The call joined to a conference of its own; false when it did not join.
bool JoinConference(CallSetUp& setUp, const std::string& call) {
  AccountClient& client = setUp.client;
  const std::string conferences = ObjectOf(
      CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"conferences")"), client.callbacks));
  if (conferences.empty()) return false;
  const char added[] = R"({"type":"scriptObject","scriptObject":26})";
  const size_t before = client.callbacks.size();
  if (setUp.Execute(conferences, "addConference", std::string("false,") + added).find(R"("result":0)") ==
      std::string::npos)
    return false;
  const std::string conference = ObjectReportedTo(client.callbacks, before, added);
  return !conference.empty() && setUp.Execute(conference, "addCall", call).find(R"("result":0)") != std::string::npos &&
         client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "conference_added"); });
}

size_t Occurrences(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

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
                    client.Set(general, "recordFormat", std::to_string(row.format)) &&
                    client.Set(general, "recordNewFileAfterUnhold", row.afterHold ? "true" : "false"),
                20);
    const std::string call = AcceptedCallTo(client, "bob");
    CHILD_CHECK(!call.empty(), 21);
    if (row.conference) CHILD_CHECK(JoinConference(setUp, call), 46);
    const auto events = [&] { return CallEvents(client.callbacks, call); };
    const bool refused = row.reason && !row.cut && !row.afterHold;
    if (!row.automatic) {
      const std::string answer = setUp.Execute(call, "record", "true");
      CHILD_CHECK(answer.find(refused ? R"("result":1)" : R"("result":0)") != std::string::npos, 22);
    }
    // The file of the first part, as the call names it once it is written.
    std::string written;
    const auto failedWith = [&](int at) {
      const std::string text = client.Get(ErrorOfEvent(client.callbacks, call, "recording_failed"), "text");
      if (text.find(row.reason) == std::string::npos) std::fprintf(stderr, "%s: %s\n", row.name, text.c_str());
      return text.find(row.reason) != std::string::npos ? 0 : at;
    };
    if (refused) {
      // Refused at once, with the reason; never told as started; no file left, none named;
      // the call goes on.
      CHILD_CHECK(client.AnswerUntil([&] { return Has(events(), "recording_failed"); }), 23);
      CHILD_CHECK(failedWith(24) == 0, 24);
      Settle(client, std::chrono::seconds(2));
      CHILD_CHECK(!Has(events(), "recording_started") && client.Get(call, "isRecording") == "false", 25);
      const std::vector<std::string> left = RecordingFiles(folder.Path());
      for (const std::string& f : left) std::fprintf(stderr, "%s: left %s\n", row.name, f.c_str());
      CHILD_CHECK(left.empty(), 26);
      CHILD_CHECK(client.Get(call, "recordingFilename") == R"("")", 28);
      CHILD_CHECK(client.Get(call, "isEstablished") == "true", 27);
    } else {
      CHILD_CHECK(client.AnswerUntil([&] { return Has(events(), "recording_started"); }), 30);
      written = Unquoted(client.Get(call, "recordingFilename"));
      if (row.afterHold) {
        // A part written, then the hold ends it; the disk fills meanwhile, so the part after
        // the hold is refused: the recording ends with the part written, told as failed,
        // then as stopped, and the call names that part.
        Settle(client, std::chrono::seconds(2));
        CHILD_CHECK(setUp.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 50);
        CHILD_CHECK(client.AnswerUntil([&] { return Has(events(), "recording_paused"); }), 51);
        CHILD_CHECK(peertest::FillFileSystem(folder.Path()), 52);
        CHILD_CHECK(setUp.Execute(call, "unhold").find(R"("result":0)") != std::string::npos, 53);
        CHILD_CHECK(client.AnswerUntil([&] { return Has(events(), "recording_stopped"); }), 54);
        CHILD_CHECK(Has(events(), "recording_failed") && failedWith(55) == 0, 55);
        CHILD_CHECK(client.Get(call, "isRecording") == "false" && client.Get(call, "isRecordingPaused") == "false",
                    56);
        CHILD_CHECK(Unquoted(client.Get(call, "recordingFilename")) == written && HoldsSound(written, row.format), 57);
      } else if (row.cut) {
        // The disk fills within the first seconds: told then, with the reason, and the part
        // ends there without being asked.
        CHILD_CHECK(client.AnswerUntil([&] { return Has(events(), "recording_stopped"); }), 31);
        CHILD_CHECK(Has(events(), "recording_failed") && failedWith(33) == 0, 33);
        CHILD_CHECK(client.Get(call, "isRecording") == "false", 34);
        CHILD_CHECK(Unquoted(client.Get(call, "recordingFilename")) == written, 32);
        if (row.format == 0) {
          const size_t samples = baresiptest::ReadWavSamples(written).size();
          CHILD_CHECK(samples > 0 && samples < static_cast<size_t>(3 * kRate), 35);
        } else {
          CHILD_CHECK(HoldsSound(written, row.format), 35);
        }
      } else {
        // Three seconds of the call.
        Settle(client, std::chrono::seconds(3));
        CHILD_CHECK(setUp.Execute(call, "record", "false").find(R"("result":0)") != std::string::npos, 36);
        CHILD_CHECK(client.AnswerUntil([&] { return Has(events(), "recording_stopped"); }), 37);
        CHILD_CHECK(!Has(events(), "recording_failed"), 38);
        written = Unquoted(client.Get(call, "recordingFilename"));
        std::error_code absent;
        const uintmax_t bytes = std::filesystem::file_size(written, absent);
        // Three seconds of WAV, or of MP3 (LAME's 8 kHz mono frames, a few kilobytes).
        CHILD_CHECK(row.format == 0 ? baresiptest::ReadWavSamples(written).size() >= static_cast<size_t>(2 * kRate)
                                    : !absent && bytes > 2000 && HoldsSound(written, row.format),
                    39);
      }
      CHILD_CHECK(client.Get(call, "isEstablished") == "true", 45);
    }
    // Once the recording has ended (or never began), a stop has nothing to stop: it answers
    // 1 and tells nothing, and the recording's end stays where it was written.
    if (row.reason) {
      Settle(client, std::chrono::seconds(1));
      CHILD_CHECK(setUp.Execute(call, "record", "false").find(R"("result":1)") != std::string::npos, 60);
      Settle(client, std::chrono::seconds(1));
      CHILD_CHECK(Occurrences(events(), "recording_stopped") == (refused ? 0u : 1u), 61);
      CHILD_CHECK(Occurrences(events(), "recording_failed") == 1, 62);
    }
    CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 40);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(events(), "removed"); }), 41);
    CHILD_CHECK(setUp.Stop(), 42);
    // The history lists the recording only where a file of it was written, its start and its
    // end once each.
    const std::string db = setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
    CHILD_CHECK(peertest::SqliteQuery(db, "SELECT count(*) FROM History") != "0", 43);
    const std::string listed = RecordingDetails(db);
    const std::string expected = written.empty() ? "" : "started=" + written + " ended=" + written;
    if (listed != expected) std::fprintf(stderr, "%s: the history lists \"%s\"\n", row.name, listed.c_str());
    CHILD_CHECK(listed == expected, 44);
    return 0;
  });
}

TEST(HeadlessCallOutcome, ARecordingThatCannotBeWrittenSaysWhyAndTheHistoryKeepsWhatWasWritten) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  const std::string part = "rec-{recording_part}";
  const char* full = "No space left on device";
  const RecordingCase rows[] = {
      {"a full file system", 1 << 20, true, "", part, false, 0, full, false},
      {"an MP3 on a full file system", 1 << 20, true, "", part, false, 1, full, false},
      {"40 KiB free", 40 << 10, false, "", part, false, 0, full, true},
      // Two pages: the folder's "plain" takes one, the MP3's tag opens the other, and the first
      // frames written after it find no room for all of theirs.
      {"an MP3 with 4 KiB free", 8 << 10, false, "", part, false, 1, full, true},
      {"a folder that cannot be made", 0, false, "plain/sub", part, false, 0, "Not a directory", false},
      {"an MP3 in a folder that cannot be made", 0, false, "plain/sub", part, false, 1, "Not a directory", false},
      {"a 300-character name", 0, false, "", part + std::string(290, 'n'), false, 0, "File name too long", false},
      {"an MP3 of a 300-character name", 0, false, "", part + std::string(290, 'n'), false, 1, "File name too long",
       false},
      {"started by itself on a full file system", 1 << 20, true, "", part, true, 0, full, false},
      {"an MP3 started by itself on a full file system", 1 << 20, true, "", part, true, 1, full, false},
      {"a part after the hold on a full file system", 1 << 20, false, "", part, false, 0, full, false, false, true},
      {"an MP3 part after the hold on a full file system", 1 << 20, false, "", part, false, 1, full, false, false,
       true},
      {"a conference's call on a full file system", 1 << 20, true, "", part, false, 0, full, false, true},
      {"a conference's call as MP3 on a full file system", 1 << 20, true, "", part, false, 1, full, false, true},
      {"a conference's call as MP3 with 4 KiB free", 8 << 10, false, "", part, false, 1, full, true, true},
      {"a template with folders", 0, false, "", "{YYYY}/{MM}/rec-{recording_part}", false, 0, nullptr, false},
      {"an MP3", 0, false, "", part, false, 1, nullptr, false},
  };
  for (const RecordingCase& row : rows) {
    SCOPED_TRACE(row.name);
    const int rc = RecordingRow(row);
    if (rc == peertest::kNamespaceSkip)
      GTEST_SKIP() << "no permission to make a network and a mount namespace (unshare -n -m and tmpfs need root)";
    EXPECT_EQ(rc, 0) << row.name << ": failed at step " << rc;
  }
}

// A relative "recordPath" lies in the data folder, not in the program's working folder (the
// sandbox), and "/" alone is the data folder itself; "~" is the home folder, as in a shell
// (it made a folder named "~" in the data folder): the call names the file where it is. A
// folder with a ".." component is error 5 with the reason, and the folder set stays.
TEST(HeadlessCallOutcome, ARecordingFolderLiesInTheDataFolderOrUnderTheHome) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    const std::string root = setUp.program.sandbox.Root();
    const std::string data = root + "/data/Vorlan5";
    const std::string general = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"optionsGeneral")"), client.callbacks));
    CHILD_CHECK(!general.empty() && client.Set(general, "recordFilename", R"("rec-{recording_part}")"), 20);
    const std::pair<const char*, std::string> folders[] = {
        {"calls/rec", data + "/calls/rec/"}, {"/", data + "/"}, {"~/rec", root + "/rec/"}, {"~", root + "/"}};
    int step = 20;
    for (const auto& [folder, where] : folders) {
      step += 5;
      CHILD_CHECK(client.Set(general, "recordPath", std::string("\"") + folder + "\""), step);
      const std::string call = AcceptedCallTo(client, "bob");
      CHILD_CHECK(!call.empty(), step + 1);
      CHILD_CHECK(setUp.Execute(call, "record", "true").find(R"("result":0)") != std::string::npos, step + 2);
      const std::string file = Unquoted(client.Get(call, "recordingFilename"));
      std::fprintf(stderr, "recordPath \"%s\" records into %s\n", folder, file.c_str());
      CHILD_CHECK(file == where + "rec-001.wav" && std::filesystem::exists(file), step + 3);
      CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos &&
                      client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "removed"); }),
                  step + 4);
    }
    std::error_code absent;
    CHILD_CHECK(!std::filesystem::exists(root + "/calls", absent) && !std::filesystem::exists(data + "/~", absent), 40);
    const std::string refused = CallAnswering(
        client.ws, Request(++client.id, "set", general + R"(,"recordPath","../rec")"), client.callbacks);
    if (refused.find(R"({"error":{"code":5,"message":"Could not set the value","data":"the recording folder )"
                     R"(\"../rec\" is refused: it holds a \"..\" component;)") == std::string::npos)
      std::fprintf(stderr, "recordPath \"../rec\": %s\n", refused.c_str());
    CHILD_CHECK(refused.find(R"({"error":{"code":5,"message":"Could not set the value","data":"the recording folder )"
                             R"(\"../rec\" is refused: it holds a \"..\" component;)") != std::string::npos,
                41);
    CHILD_CHECK(client.Get(general, "recordPath") == R"("~")", 42);
    CHILD_CHECK(setUp.Stop(), 43);
    return 0;
  }));
}

// A "record_path" written by hand that the recordings cannot use ("../rec") is said as it is:
// "record" answers 1 and "recording_failed" gives the reason, where it was refused without one;
// no folder is made beside the data folder.
TEST(HeadlessCallOutcome, AHandWrittenRecordingFolderThatIsRefusedSaysWhy) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp(
      "auto",
      [](CallSetUp& setUp) {
        AccountClient& client = setUp.client;
        const std::string call = AcceptedCallTo(client, "bob");
        CHILD_CHECK(!call.empty(), 20);
        CHILD_CHECK(setUp.Execute(call, "record", "true").find(R"("result":1)") != std::string::npos, 21);
        CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "recording_failed"); }),
                    22);
        const std::string text = client.Get(ErrorOfEvent(client.callbacks, call, "recording_failed"), "text");
        std::fprintf(stderr, "recording_failed: %s\n", text.c_str());
        CHILD_CHECK(text == R"("the recording folder \"../rec\" is refused: it holds a \"..\" component; name the )"
                            R"x(folder without one (an absolute path, one under \"~/\" or one in the data folder)")x",
                    23);
        std::error_code absent;
        CHILD_CHECK(!std::filesystem::exists(setUp.program.sandbox.Root() + "/data/rec", absent), 24);
        CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 25);
        CHILD_CHECK(setUp.Stop(), 26);
        return 0;
      },
      "<general>\n  <record_path>../rec</record_path>\n</general>\n"));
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

// body with bob auto-answering a call to him (step 20) and carol up beside him, answering only
// when told (step 19): body(setUp, carol, call), carol's and bob's logs printed when it fails.
template <typename Body>
void WithACallToBobAndCarol(Body body) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [&body](CallSetUp& setUp) {
    baresiptest::Process carol;
    CHILD_CHECK(StartCarol(carol, setUp), 19);
    const std::string call = AcceptedCallTo(setUp.client, "bob");
    CHILD_CHECK(!call.empty(), 20);
    const int rc = body(setUp, carol, call);
    if (rc != 0) std::fprintf(stderr, "carol:\n%s\nbob:\n%s\n", carol.Log().c_str(), setUp.bob.Log().c_str());
    return rc;
  }));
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
  WithACallToBobAndCarol([](CallSetUp& setUp, baresiptest::Process& carol, const std::string& call) {
    AccountClient& client = setUp.client;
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
    const size_t holding = client.callbacks.size();
    CHILD_CHECK(setUp.Execute(call, "hold").find(R"("result":0)") != std::string::npos, 46);
    // Asked again before bob took it, and once he did: refused each time, with why.
    const std::string asked = setUp.Execute(call, "hold");
    CHILD_CHECK(asked.find(R"("code":2)") != std::string::npos && asked.find("hold is asked already") != std::string::npos,
                49);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(EventsSince(client, call, holding), "hold"); }), 50);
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
  });
}

// Once bob took the REFER, "unhold" is refused while carol rings; when she answers, bob's
// NOTIFY "200 OK" is taken: "transfer_success", and the call ends, bob talking to carol alone.
TEST(HeadlessCallOutcome, ATransferTheTransfereeTookCannotBeTakenBackAndItsSuccessIsTold) {
  WithACallToBobAndCarol([](CallSetUp& setUp, baresiptest::Process& carol, const std::string& call) {
    AccountClient& client = setUp.client;
    const size_t before = client.callbacks.size();
    const int refused = RefusedWhileCarolRings(setUp, call, carol, 21);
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
  });
}

}  // namespace
