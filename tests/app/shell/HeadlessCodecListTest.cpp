// An account's codec list and what its calls offer, through the real headless program: selecting
// a codec the engine cannot use (G.722 where spandsp, its library, cannot be opened) is refused
// by "set" with the reason and the log line, the rest of the change is kept, and the list reads
// back exactly what the call's INVITE offers; deselecting the account's last codec is refused
// too, since an empty list would make the call offer the global list. Two programs at a real kamailio, on 127.0.0.1 in a
// namespace of the test's own. And the accounts' "newAccountCodecs": what an account added through the API starts
// with, built again at each read.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "HeadlessContactItems.h"
#include "HeadlessTwoPhones.h"
#include "peer/temp_folder.h"

namespace {

using namespace headless;

constexpr int kPcmuCodecId = 0;
constexpr int kG722CodecId = 7;
const char kReason[] = "Codec 7 (G.722) cannot be used here: its library cannot be opened";
const char kLastReason[] =
    "Codec 0 (G.711 mu-law) is the account's last selected codec: an account needs at least one codec";

struct Chosen {
  std::string g722Answer;          // the compacted reply to "set" of G.722's "selected"
  std::string lastAnswer;          // the reply to deselecting G.711 mu-law afterwards, if asked
  std::vector<std::string> ids;    // the codecs that read back selected, in list order
};

// Selects G.711 mu-law and G.722 and nothing else (the wanted first, so that the list never
// loses its last codec on the way), optionally deselects G.711 mu-law, then reads the list back.
bool PcmuAndG722(Phone& p, Chosen& chosen, bool deselectPcmu) {
  std::vector<std::string> items;
  if (!p.Items(p.Object(p.account, "codecs"), items)) return false;
  for (const bool pass : {true, false}) {
    for (const std::string& codec : items) {
      const std::string id = p.client.Get(codec, "id");
      const bool wanted = id == std::to_string(kPcmuCodecId) || id == std::to_string(kG722CodecId);
      if (wanted != pass) continue;
      const std::string answer = CallAnswering(
          p.client.ws, Request(++p.client.id, "set", codec + R"(,"selected",)" + (wanted ? "true" : "false")),
          p.client.callbacks);
      if (id == std::to_string(kG722CodecId)) chosen.g722Answer = answer;
    }
  }
  for (const std::string& codec : items)
    if (deselectPcmu && p.client.Get(codec, "id") == std::to_string(kPcmuCodecId))
      chosen.lastAnswer = CallAnswering(p.client.ws, Request(++p.client.id, "set", codec + R"(,"selected",false)"),
                                        p.client.callbacks);
  for (const std::string& codec : items)
    if (p.client.Get(codec, "selected") == "true") chosen.ids.push_back(p.client.Get(codec, "id"));
  return true;
}

struct Case {
  const char* name;
  bool hideSpanDsp;                  // alice's program runs where spandsp cannot be opened
  bool refused;                      // "set" of G.722 answers error 5 with the reason
  std::vector<std::string> readBack; // the ids selected after the set
  std::string offered;               // the INVITE's static audio formats, in order
  bool deselectLast;                 // then the last codec left, G.711 mu-law, is deselected: refused
};

TEST(HeadlessCodecList, AnUnusableCodecIsRefusedWhenSetAndTheListReadsBackTheOffer) {
  const Case cases[] = {
      {"spandsp missing", true, true, {"0"}, "0", false},
      {"spandsp present", false, false, {"7", "0"}, "9 0", false},
      {"last codec deselected", true, true, {"0"}, "0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = peertest::MakeTempFolder("codec_list");
    ASSERT_FALSE(folder.empty());
    // An empty file where the loader looks first: dlopen of either name fails ("file too short").
    std::vector<std::string> environment;
    if (c.hideSpanDsp) {
      for (const char* name : {"libspandsp.so.2", "libspandsp.so"}) std::ofstream(folder + "/" + name);
      environment.push_back("LD_LIBRARY_PATH=" + folder);
    }
    Chosen chosen;
    ExpectPassed(WithTwoPhones(
        [&](Phone& p) { return PcmuAndG722(p, chosen, c.deselectLast); }, [](Phone&) { return true; },
        [&](Phone& alice, Phone& bob) {
          const bool refused = chosen.g722Answer.find(R"("code":5)") != std::string::npos &&
                               chosen.g722Answer.find(R"("message":"Could not set the value")") != std::string::npos &&
                               chosen.g722Answer.find(std::string(R"("data":")") + kReason + "\"") != std::string::npos;
          CHILD_CHECK(refused == c.refused, 30);
          CHILD_CHECK(c.refused || chosen.g722Answer.find(R"("result":true)") != std::string::npos, 31);
          const std::string line = std::string("Codec not selected: ") + kReason;
          const std::vector<std::string> logs = LogFiles(alice.program.sandbox);
          CHILD_CHECK(c.refused ? !AwaitLogLine(alice.program.sandbox, line).empty()
                                : logs.size() == 1 && ReadBytes(logs[0]).find(line) == std::string::npos,
                      32);
          const std::string lastLine = std::string("Codec not deselected: ") + kLastReason;
          if (c.deselectLast) {
            CHILD_CHECK(chosen.lastAnswer.find(R"("code":5)") != std::string::npos &&
                            chosen.lastAnswer.find(std::string(R"("data":")") + kLastReason + "\"") != std::string::npos,
                        39);
            CHILD_CHECK(!AwaitLogLine(alice.program.sandbox, lastLine).empty(), 40);
          } else {
            CHILD_CHECK(chosen.lastAnswer.empty(), 41);
          }
          CHILD_CHECK(chosen.ids == c.readBack, 33);
          peertest::LoopbackCapture wire(0);
          CHILD_CHECK(wire.ok(), 34);
          const auto [ours, theirs] = Connect(alice, bob);
          CHILD_CHECK(!ours.empty() && !theirs.empty(), 35);
          CHILD_CHECK(BothUntil(alice, bob, [&] { return alice.client.Get(ours, "state") == "4"; }), 36);
          const std::string offered = OfferedAudioFormats(wire.DrainDatagrams());
          std::fprintf(stderr, "offered audio formats: %s\n", offered.c_str());
          // The codecs read back, in their order, beside one dynamic format: telephone-event's.
          std::istringstream formats(offered);
          std::string statics, format;
          int dynamic = 0;
          while (formats >> format) {
            if (std::atoi(format.c_str()) >= 96) {
              ++dynamic;
              continue;
            }
            statics += (statics.empty() ? "" : " ") + format;
          }
          CHILD_CHECK(statics == c.offered && dynamic == 1, 37);
          CHILD_CHECK(HangUp(alice, bob, ours, theirs), 38);
          return 0;
        },
        nullptr, environment));
    peertest::RemoveTempFolder(folder);
  }
}

// The codecs of a list as "id selected priority", in list order, read through the API; empty
// when an item could not be read.
std::vector<std::string> CodecChoices(AccountClient& client, const std::string& list) {
  std::vector<std::string> choices;
  const int count = std::atoi(client.Get(list, "count").c_str());
  for (int i = 0; i < count; ++i) {
    const std::string codec = ItemAt(client, list, i);
    if (codec.empty()) return {};
    choices.push_back(client.Get(codec, "id") + " " + client.Get(codec, "selected") + " " +
                      client.Get(codec, "priority"));
  }
  return choices;
}

// Through the real headless program: "newAccountCodecs" holds the codecs, order and choices an
// account added through the API starts with; what a client changes in one read's list (a
// codec taken back, another moved first) is gone at the next read and reaches no account
// added after; and like an account's list it keeps its last selected codec.
TEST(HeadlessCodecList, NewAccountCodecsAreWhatANewAccountStartsWithAtEveryRead) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 1);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 2);
    const std::string accounts = ObjectOf(client.Get(client.root, "accounts"));
    const std::vector<std::string> defaults = CodecChoices(client, ObjectOf(client.Get(accounts, "newAccountCodecs")));
    CHILD_CHECK(!defaults.empty(), 3);

    const std::string changed = ObjectOf(client.Get(accounts, "newAccountCodecs"));
    const int count = std::atoi(client.Get(changed, "count").c_str());
    const std::string first = ItemAt(client, changed, 0), last = ItemAt(client, changed, count - 1);
    CHILD_CHECK(client.Set(first, "selected", client.Get(first, "selected") == "true" ? "false" : "true"), 10);
    CHILD_CHECK(client.Set(last, "priority", "-1"), 11);
    CHILD_CHECK(CodecChoices(client, changed) != defaults, 12);
    CHILD_CHECK(CodecChoices(client, ObjectOf(client.Get(accounts, "newAccountCodecs"))) == defaults, 13);

    const std::string before = ObjectOf(client.Get(accounts, "newAccountCodecs"));
    CHILD_CHECK(client.Set(ItemAt(client, before, 0), "priority", "-1"), 20);
    const size_t from = client.callbacks.size();
    const std::string alice = R"(0,"alice","alice@127.0.0.1","secret","127.0.0.1","","",)";
    CHILD_CHECK(client.Execute(accounts, "addAccount", alice + kListCallback).find(R"("result":0)") != std::string::npos,
                21);
    const std::string account = ObjectReportedTo(client.callbacks, from, kListCallback);
    CHILD_CHECK(!account.empty() && CodecChoices(client, ObjectOf(client.Get(account, "codecs"))) == defaults, 22);

    // Every selected codec taken back in turn: the last one stays, refused with the reason.
    const std::string list = ObjectOf(client.Get(accounts, "newAccountCodecs"));
    std::string kept, answer;
    for (int i = 0, n = std::atoi(client.Get(list, "count").c_str()); i < n; ++i) {
      const std::string codec = ItemAt(client, list, i);
      if (client.Get(codec, "selected") != "true") continue;
      answer = CallAnswering(client.ws, Request(++client.id, "set", codec + R"(,"selected",false)"), client.callbacks);
      kept = codec;
    }
    CHILD_CHECK(answer.find(R"("code":5)") != std::string::npos &&
                    answer.find("an account needs at least one codec") != std::string::npos,
                30);
    CHILD_CHECK(client.Get(kept, "selected") == "true", 31);
    return 0;
  }));
}

}  // namespace
