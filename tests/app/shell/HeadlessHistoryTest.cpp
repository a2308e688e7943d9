// The history lists end to end through the real headless program: calls to and from baresip
// through kamailio, then the history service's filter through JSON-RPC lists them with their
// details, groups them by contact with their new count, a missed call lasts 0 seconds, a
// live call names its own row by the row's ident, and "deleteAllHistory" empties them.
// All on 127.0.0.1 in a namespace of the test's own.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "DataOnTmpfs.h"
#include "HeadlessCallSetUp.h"
#include "HeadlessContactItems.h"
#include "HeadlessProgram.h"
#include "HeadlessSip.h"
#include "baresip/baresip_process.h"
#include "peer/mount_namespace.h"
#include "peer/peer_port.h"
#include "peer/sqlite_cli.h"
#include "sip/dum/SippUas.h"

namespace {

using namespace headless;

// The client's handles: the "history-filter" callback, "addFilter", and the lists' "itemAt".
const char kFilterEvents[] = R"({"type":"scriptObject","scriptObject":26})";
const char kAddFilter[] = R"({"type":"scriptObject","scriptObject":27})";
const char kItem[] = R"({"type":"scriptObject","scriptObject":28})";
const char kCodec[] = R"({"type":"scriptObject","scriptObject":29})";

// The text the callback of handle got as its second argument after code 0, from index from.
std::string TextReportedTo(const std::vector<std::string>& callbacks, size_t from, const std::string& handle) {
  const std::string head = R"("params":[)" + handle + R"(,0,")";
  for (size_t i = from; i < callbacks.size(); ++i) {
    const size_t at = callbacks[i].find(head);
    if (at == std::string::npos) continue;
    const size_t start = at + head.size();
    return callbacks[i].substr(start, callbacks[i].find('"', start) - start);
  }
  return "";
}

// An outgoing call to bob, answered, carrying a second and a half of audio, hung up.
bool CallBob(CallSetUp& setUp) { return CallAnsweredByBob(setUp, "bob"); }

struct Filter {
  AccountClient& client;
  std::string object;
  // The events of the "history-filter" callback for this filter: (filter, data, name).
  std::vector<std::string> Events() {
    std::vector<std::string> names;
    const std::string head = R"("params":[)" + std::string(kFilterEvents) + "," + object + ",";
    const std::regex name(R"re(,"([a-z_]+)"\])re");
    for (const std::string& c : client.callbacks) {
      const size_t at = c.find(head);
      std::smatch match;
      if (at == std::string::npos || !std::regex_search(c.begin() + static_cast<long>(at), c.end(), match, name))
        continue;
      names.push_back(match[1].str());
    }
    return names;
  }
  size_t Count(const std::string& name) {
    size_t n = 0;
    for (const std::string& e : Events()) n += e == name;
    return n;
  }
  // "apply" and the run's end; false when it did not start or end.
  bool Apply(int mode) {
    const size_t ended = Count("search_completed");
    if (client.Execute(object, "apply", std::to_string(mode) + ",100").find(R"("result":0)") == std::string::npos)
      return false;
    return client.AnswerUntil([&] { return Count("search_completed") > ended; });
  }
  std::string Histories() {
    return ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", object + R"(,"histories")"), client.callbacks));
  }
  // Item index of the last run's list handed to body while its "itemAt" callback waits for
  // our answer: nothing but that callback's argument holds a new item, so it is read there.
  bool WithItem(int index, const std::function<bool(const std::string& item)>& body) {
    const std::string list = Histories();
    if (list.empty()) return false;
    bool read = false;
    return WithItemAt(client, list, index, kItem, [&](const std::string& item) { read = body(item); }) && read;
  }
};

// The "history-filter" callback registered, then a call to bob answered and hung up.
bool WatchFiltersAndCallBob(CallSetUp& setUp) {
  return setUp.Execute(setUp.client.root, "registerCallback", std::string(R"("history-filter",)") + kFilterEvents)
                 .find(R"("result":0)") != std::string::npos &&
         CallBob(setUp);
}

// The history service and a filter of its call rows, one entry per row; step names the part
// that failed (first, first + 1, ...), 0 when both are there.
struct CallRows {
  std::string service;
  Filter filter;
  int step = 0;
};
CallRows CallRowFilter(CallSetUp& setUp, int first) {
  AccountClient& client = setUp.client;
  CallRows rows{"", Filter{client, ""}};
  rows.service = ObjectOf(
      CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"historyService")"), client.callbacks));
  rows.step = first;
  if (rows.service.empty()) return rows;
  const size_t before = client.callbacks.size();
  rows.step = first + 1;
  if (setUp.Execute(rows.service, "addFilter", kAddFilter).find(R"("result":0)") == std::string::npos) return rows;
  rows.filter.object = ObjectReportedTo(client.callbacks, before, kAddFilter);
  rows.step = first + 2;
  if (rows.filter.object.empty()) return rows;
  rows.step = first + 3;
  if (setUp.Execute(rows.filter.object, "addType", "16").find(R"("result":0)") == std::string::npos) return rows;
  rows.step = 0;
  return rows;
}

TEST(HeadlessHistory, AFilterListsTheCallsWithTheirDetailsAndDeleteAllEmptiesIt) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    CHILD_CHECK(WatchFiltersAndCallBob(setUp), 20);

    // A filter of call rows, one entry per row.
    CallRows rows = CallRowFilter(setUp, 22);
    CHILD_CHECK(rows.step == 0, rows.step);
    const std::string& service = rows.service;
    Filter& filter = rows.filter;
    const bool applied = filter.Apply(1);
    if (!applied)
      for (const std::string& c : client.callbacks) std::fprintf(stderr, "callback: %s\n", c.c_str());
    CHILD_CHECK(applied, 26);
    const std::vector<std::string> run = filter.Events();
    CHILD_CHECK(run.size() == 2 && run[0] == "search_started" && run[1] == "search_completed", 27);
    CHILD_CHECK(client.Get(filter.Histories(), "count") == "1", 28);

    // The call's details: bob's number, a duration, the codec the call used.
    int step = 0;
    const bool detailed = filter.WithItem(0, [&](const std::string& item) {
      step = 31;
      if (client.Get(item, "type") != "16") return false;
      const std::string summary =
          ObjectOf(CallAnswering(client.ws, Request(++client.id, "get", item + R"(,"callSummary")"), client.callbacks));
      step = 32;
      if (summary.empty() || client.Get(summary, "peerNumber") != R"("bob")") return false;
      step = 33;
      if (std::atol(client.Get(summary, "duration").c_str()) <= 0 || client.Get(summary, "established") != "true")
        return false;
      const std::string codecs = ObjectOf(
          CallAnswering(client.ws, Request(++client.id, "get", summary + R"(,"localAudioCodecs")"), client.callbacks));
      step = 34;
      const size_t asked = client.callbacks.size();
      if (codecs.empty() ||
          setUp.Execute(codecs, "itemAt", std::string("0,") + kCodec).find(R"("result":0)") == std::string::npos)
        return false;
      const std::string codec = TextReportedTo(client.callbacks, asked, kCodec);
      if (codec != "G.711 mu-law") std::fprintf(stderr, "codec: %s\n", codec.c_str());
      step = 35;
      return codec == "G.711 mu-law";
    });
    if (!detailed) std::fprintf(stderr, "the item's details failed at %d\n", step);
    CHILD_CHECK(detailed, 30);

    // A second call while the list is shown: the filter tells of the new row.
    CHILD_CHECK(CallBob(setUp), 40);
    CHILD_CHECK(client.AnswerUntil([&] { return filter.Count("history_added") >= 1; }), 41);

    // An unanswered call from bob: grouped by contact, the list counts one new row, and once
    // its status is written to read, none.
    const size_t ringing = client.callbacks.size();
    CHILD_CHECK(setUp.bob.Command("/dial alice"), 42);
    CHILD_CHECK(client.AnswerUntil([&] {
      std::vector<std::string> since(client.callbacks.begin() + static_cast<long>(ringing), client.callbacks.end());
      return !CallOfEvent(since, "incoming").empty();
    }),
                43);
    std::vector<std::string> since(client.callbacks.begin() + static_cast<long>(ringing), client.callbacks.end());
    const std::string missed = CallOfEvent(since, "incoming");
    // Ringing long enough that a duration counted from the call's creation would show it.
    const auto rung = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    client.AnswerUntil([&] { return std::chrono::steady_clock::now() >= rung; });
    CHILD_CHECK(setUp.bob.Command("/hangup"), 44);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, missed), "removed"); }), 45);
    CHILD_CHECK(filter.Apply(2), 46);
    CHILD_CHECK(filter.WithItem(0,
                                [&](const std::string& item) {
                                  const std::string count = client.Get(item, "newCount");
                                  if (count != "1") std::fprintf(stderr, "newCount: %s\n", count.c_str());
                                  return count == "1" && setUp.Set(item, "status", "2");
                                }),
                47);
    CHILD_CHECK(filter.Apply(2), 48);
    CHILD_CHECK(filter.WithItem(0, [&](const std::string& item) { return client.Get(item, "newCount") == "0"; }), 49);
    // The missed call's row: never established, so it lasted 0 seconds.
    CHILD_CHECK(filter.Apply(1), 58);
    int unanswered = 0;
    for (int i = 0; i < 3; ++i) {
      CHILD_CHECK(
          filter.WithItem(i,
                          [&](const std::string& item) {
                            const std::string summary = ObjectOf(CallAnswering(
                                client.ws, Request(++client.id, "get", item + R"(,"callSummary")"), client.callbacks));
                            if (summary.empty()) return false;
                            if (client.Get(summary, "established") == "false") {
                              ++unanswered;
                              const std::string lasted = client.Get(summary, "duration");
                              if (lasted != "0") std::fprintf(stderr, "missed call duration: %s\n", lasted.c_str());
                              return lasted == "0";
                            }
                            return true;
                          }),
          59);
    }
    CHILD_CHECK(unanswered == 1, 60);
    CHILD_CHECK(filter.Apply(2), 61);  // grouped by contact again, as the deletion below expects

    // Every row deleted: the list grouped by contact is searched again by itself, and the
    // next run lists none either.
    const size_t searched = filter.Count("search_completed");
    CHILD_CHECK(setUp.Execute(service, "deleteAllHistory").find(R"("result":0)") != std::string::npos, 50);
    CHILD_CHECK(client.AnswerUntil([&] { return filter.Count("search_completed") > searched; }), 56);
    CHILD_CHECK(client.Get(filter.Histories(), "count") == "0", 57);
    CHILD_CHECK(filter.Apply(1), 51);
    CHILD_CHECK(client.Get(filter.Histories(), "count") == "0", 52);
    CHILD_CHECK(setUp.Execute(service, "removeFilter", filter.object).find(R"("result":0)") != std::string::npos, 53);
    // No longer kept: a second removal finds none, whether the store's sweep has let the
    // filter go by now or not.
    CHILD_CHECK(setUp.Execute(service, "removeFilter", filter.object).find(R"("result":1)") != std::string::npos, 54);
    CHILD_CHECK(setUp.Stop(), 55);
    return 0;
  }));
}

// The "terminationOrigin" of each call row the filter's last run lists, by the row's "ident"
// (both as the client reads them, JSON text); empty when a row could not be read.
std::map<std::string, std::string> EndsByIdent(AccountClient& client, Filter& filter) {
  std::map<std::string, std::string> ends;
  const int count = std::atoi(client.Get(filter.Histories(), "count").c_str());
  for (int i = 0; i < count; ++i) {
    const bool read = filter.WithItem(i, [&](const std::string& item) {
      const std::string summary =
          ObjectOf(CallAnswering(client.ws, Request(++client.id, "get", item + R"(,"callSummary")"), client.callbacks));
      if (summary.empty()) return false;
      ends[client.Get(item, "ident")] = client.Get(summary, "terminationOrigin");
      return true;
    });
    if (!read) return {};
  }
  return ends;
}

// An ended call to bob, then two calls to bob up at once: each live call's "historyIdent" is
// the "ident" of a row of its own among the three listed, without an end; with the first hung
// up, the row it named has its end and the second call's row still none.
TEST(HeadlessHistory, ALiveCallNamesItsOwnRowByTheRowsIdent) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    CHILD_CHECK(WatchFiltersAndCallBob(setUp), 20);
    const std::string first = AcceptedCallTo(client, "bob");
    CHILD_CHECK(!first.empty(), 22);
    const std::string second = AcceptedCallTo(client, "bob");
    CHILD_CHECK(!second.empty(), 23);
    // Texts, so quoted: "" reads as two characters.
    const std::string firstRow = client.Get(first, "historyIdent"), secondRow = client.Get(second, "historyIdent");
    std::fprintf(stderr, "history rows of the calls: %s %s\n", firstRow.c_str(), secondRow.c_str());
    CHILD_CHECK(firstRow.size() > 2 && firstRow.front() == '"' && secondRow.size() > 2 && firstRow != secondRow, 24);

    CallRows rows = CallRowFilter(setUp, 30);
    CHILD_CHECK(rows.step == 0, rows.step);
    Filter& filter = rows.filter;
    CHILD_CHECK(filter.Apply(1), 34);
    std::map<std::string, std::string> ends = EndsByIdent(client, filter);
    for (const auto& [ident, end] : ends) std::fprintf(stderr, "row %s ended by %s\n", ident.c_str(), end.c_str());
    CHILD_CHECK(ends.size() == 3, 35);
    CHILD_CHECK(ends.count(firstRow) && ends[firstRow] == "0" && ends.count(secondRow) && ends[secondRow] == "0", 36);

    CHILD_CHECK(setUp.Execute(first, "hangup").find(R"("result":0)") != std::string::npos, 40);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, first), "removed"); }), 41);
    CHILD_CHECK(filter.Apply(1), 42);
    ends = EndsByIdent(client, filter);
    CHILD_CHECK(ends.size() == 3 && ends.count(firstRow) && ends[firstRow] != "0" && ends[secondRow] == "0", 43);
    CHILD_CHECK(client.Get(second, "historyIdent") == secondRow, 44);
    CHILD_CHECK(setUp.Execute(second, "hangup").find(R"("result":0)") != std::string::npos, 45);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, second), "removed"); }), 46);
    CHILD_CHECK(setUp.Stop(), 47);
    return 0;
  }));
}

// How a row stops the program: a signal, or the phone's "shutdown" through the API.
enum class StopBy { kSigterm, kSigint, kShutdown };

struct StopCase {
  const char* name;
  StopBy stop;
  bool conference;  // both calls merged into one conference
  int format;       // the recording of the call in talk: 0 WAV, 1 MP3, -1 none
};

// Two calls to bob up for some seconds (the second held at once behind the first, or both in
// a conference), the one in talk recording, when the program is stopped: afterwards each call's
// row has its end, from this side, and a length of those seconds, and the recording is a
// whole file of them that the history lists with its start and its end.
int CallsUpAtTheStop(const StopCase& row) {
  return WithCallSetUp("auto", [&row](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    const std::string db = setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
    const std::string folder = setUp.program.sandbox.Root() + "/recordings";
    const std::string general = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"optionsGeneral")"), client.callbacks));
    CHILD_CHECK(!general.empty() && client.Set(general, "recordPath", "\"" + folder + "\"") &&
                    client.Set(general, "recordFormat", std::to_string(row.format < 0 ? 0 : row.format)),
                20);
    const std::string first = AcceptedCallTo(client, "bob");
    CHILD_CHECK(!first.empty(), 21);
    const std::string second = AcceptedCallTo(client, "bob");
    CHILD_CHECK(!second.empty(), 22);
    if (row.conference) {
      const char added[] = R"({"type":"scriptObject","scriptObject":30})";
      const std::string conferences = ObjectOf(
          CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"conferences")"), client.callbacks));
      const size_t before = client.callbacks.size();
      CHILD_CHECK(!conferences.empty() && setUp.Execute(conferences, "addConference", std::string("false,") + added)
                                                  .find(R"("result":0)") != std::string::npos,
                  23);
      const std::string conference = ObjectReportedTo(client.callbacks, before, added);
      CHILD_CHECK(!conference.empty(), 24);
      for (const std::string& call : {first, second})
        CHILD_CHECK(setUp.Execute(conference, "addCall", call).find(R"("result":0)") != std::string::npos &&
                        client.AnswerUntil([&] { return Has(CallEvents(client.callbacks, call), "conference_added"); }),
                    25);
    }
    std::string recording;
    if (row.format >= 0) {
      CHILD_CHECK(setUp.Execute(first, "record", "true").find(R"("result":0)") != std::string::npos, 26);
      const std::string named = client.Get(first, "recordingFilename");
      recording = named.size() > 2 ? named.substr(1, named.size() - 2) : "";
      CHILD_CHECK(!recording.empty(), 27);
    }
    // Some seconds of both calls.
    Settle(client, std::chrono::seconds(4));
    const pid_t pid = setUp.program.pid;
    if (row.stop == StopBy::kShutdown) {
      CHILD_CHECK(client.ws.SendText(Request(++client.id, "execute", client.root + R"(,"shutdown")")), 30);
    } else {
      CHILD_CHECK(::kill(pid, row.stop == StopBy::kSigterm ? SIGTERM : SIGINT) == 0, 30);
    }
    CHILD_CHECK(ExitReported(pid, setUp.program.sandbox, std::chrono::seconds(60)) == 0, 31);
    setUp.program.reaper.Release();

    // Each row ended from this side (origin 1), lasting the seconds it was up.
    const std::string ends = peertest::SqliteQuery(
        db, "SELECT group_concat(ifnull(Integer, ''), ' ') FROM (SELECT * FROM DetailView WHERE Event = 268440064 "
            "ORDER BY History)");
    const std::string lengths = peertest::SqliteQuery(
        db, "SELECT group_concat(ifnull(Integer, ''), ' ') FROM (SELECT * FROM DetailView WHERE Event = 268440832 "
            "ORDER BY History)");
    std::fprintf(stderr, "%s: ends \"%s\", lengths \"%s\"\n", row.name, ends.c_str(), lengths.c_str());
    CHILD_CHECK(ends == "1 1", 32);
    const std::regex twoLengths(R"(([0-9]+) ([0-9]+))");
    std::smatch length;
    CHILD_CHECK(std::regex_match(lengths, length, twoLengths), 33);
    CHILD_CHECK(std::atol(length[1].str().c_str()) >= 3 && std::atol(length[2].str().c_str()) >= 3, 34);
    if (row.format < 0) return 0;
    // The recording closed whole: the seconds of the call, and listed from its start to its end.
    const double seconds = row.format == 0 ? WholeWavSeconds(recording) : Mp3Seconds(recording);
    std::fprintf(stderr, "%s: %.2f s in %s\n", row.name, seconds, recording.c_str());
    CHILD_CHECK(seconds >= 3, 35);
    const std::string listed = peertest::SqliteQuery(
        db, "SELECT group_concat(printf('%x=%s', Event, String), ' ') FROM (SELECT * FROM DetailView WHERE Event IN "
            "(268444416, 268444672) ORDER BY ID)");
    CHILD_CHECK(listed == "10002300=" + recording + " 10002400=" + recording, 36);
    return 0;
  });
}

TEST(HeadlessHistory, CallsUpAtAStopAreListedWithTheirLength) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  const StopCase rows[] = {
      {"SIGTERM, recorded as MP3", StopBy::kSigterm, false, 1},
      {"SIGINT, in a conference recorded as WAV", StopBy::kSigint, true, 0},
      {"\"shutdown\" through the API", StopBy::kShutdown, false, -1},
  };
  for (const StopCase& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CallsUpAtTheStop(row), 0) << row.name;
  }
}

// Two calls to bob in talk for 7 s (the second holding the first) when the program is killed
// (SIGKILL, as a crash ends it): the next start ends each call's row, told through the API
// as a client reads it ("callSummary"): established, lasting what the run last recorded (it
// records the length every 5 s while a call is in talk: 5 s here, at most 5 s short), ended
// with "the program ended during the call" at the last time the run wrote to the row. Before,
// each read established, of length 0, with no end and no error.
TEST(HeadlessHistory, CallsInTalkAtAKillReadEndedWithTheirLengthAfterTheNextStart) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    const std::string db = setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
    CHILD_CHECK(!AcceptedCallTo(client, "bob").empty(), 20);
    CHILD_CHECK(!AcceptedCallTo(client, "bob").empty(), 21);
    Settle(client, std::chrono::seconds(7));
    CHILD_CHECK(::kill(-setUp.program.pid, SIGKILL) == 0 &&
                    WaitForExit(setUp.program.pid, std::chrono::seconds(30)) == 128 + SIGKILL,
                22);
    setUp.program.reaper.Release();
    const std::string ends = "SELECT count(*) FROM DetailView WHERE Event = 268440064";
    CHILD_CHECK(peertest::SqliteQuery(db, ends) == "0", 23);

    const pid_t again = StartServer(setUp.program.sandbox, setUp.program.port);
    Reaper reaper(again);
    CHILD_CHECK(again > 0, 30);
    AccountClient next;
    CHILD_CHECK(next.Open(setUp.program.port), 31);
    CHILD_CHECK(next.Execute(next.root, "registerCallback", std::string(R"("history-filter",)") + kFilterEvents)
                        .find(R"("result":0)") != std::string::npos,
                32);
    const std::string service = ObjectOf(next.Get(next.root, "historyService"));
    const size_t before = next.callbacks.size();
    CHILD_CHECK(
        !service.empty() && next.Execute(service, "addFilter", kAddFilter).find(R"("result":0)") != std::string::npos,
        33);
    const std::string filter = ObjectReportedTo(next.callbacks, before, kAddFilter);
    const int searched = Count(next, kFilterEvents, "search_completed");
    CHILD_CHECK(!filter.empty() && next.Execute(filter, "addType", "16").find(R"("result":0)") != std::string::npos &&
                    next.Execute(filter, "apply", "1,100").find(R"("result":0)") != std::string::npos &&
                    next.AnswerUntil([&] { return Count(next, kFilterEvents, "search_completed") > searched; }),
                34);
    const std::string rows = ObjectOf(next.Get(filter, "histories"));
    CHILD_CHECK(next.Get(rows, "count") == "2", 35);
    for (int i = 0; i < 2; ++i) {
      const std::string row = ItemAt(next, rows, i);
      const std::string summary = row.empty() ? "" : ObjectOf(next.Get(row, "callSummary"));
      CHILD_CHECK(!summary.empty(), 36);
      const std::string error = ObjectOf(next.Get(summary, "terminationError"));
      const std::string reason = error.empty() ? "" : next.Get(error, "text");
      const int seconds = std::atoi(next.Get(summary, "duration").c_str());
      std::fprintf(stderr, "row %d: established %s, duration %d, ended \"%s\"\n", i,
                   next.Get(summary, "established").c_str(), seconds, reason.c_str());
      CHILD_CHECK(next.Get(summary, "established") == "true", 37);
      CHILD_CHECK(seconds >= 4 && seconds <= 8, 38);
      CHILD_CHECK(reason == R"("the program ended during the call")", 39);
    }
    // Each ended once.
    CHILD_CHECK(peertest::SqliteQuery(db, ends) == "2", 40);
    CHILD_CHECK(::kill(again, SIGTERM) == 0 && WaitForExit(again, std::chrono::seconds(60)) == 0, 41);
    reaper.Release();
    return 0;
  }));
}

// The "phone" events of the name in the callbacks, as their text and code after the name.
std::vector<std::string> PhoneEventsNamed(const AccountClient& client, const std::string& name) {
  std::vector<std::string> found;
  const std::string head = "\"" + name + "\",";
  for (const std::string& callback : client.callbacks) {
    const size_t at = callback.find(head);
    if (at != std::string::npos) found.push_back(callback.substr(at + head.size()));
  }
  return found;
}

// The data folder on a small tmpfs of a mount namespace of the test's own, filled once the
// program runs: a call dialled then (to a closed port) and hung up is told to the client
// ("phone" "history_save" with the reason and 1) and its row is kept, and once the filler goes
// it is stored ("history_save" with 0), its end with it, with no client asking; a changed
// setting saved meanwhile answers 1, "options_save" with the system's reason, and a contact
// applied meanwhile answers 1 ("save_failed"). Before, the call's writes were lost and only the
// debug log said so.
TEST(HeadlessHistory, HistoryWritesTheDiskRefusesAreToldAndStoredOnceItTakesThem) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    if (!peertest::EnterPrivateMountNamespace()) return peertest::kNamespaceSkip;
    const int port = peertest::FreeLoopbackPort();
    Sandbox sandbox(port);
    DataOnTmpfs disk(sandbox);
    CHILD_CHECK(disk.Mounted(), 1);
    const std::string& data = disk.Folder();
    const pid_t pid = StartServer(sandbox, port);
    Reaper reaper(pid);
    CHILD_CHECK(pid > 0, 2);
    AccountClient client;
    CHILD_CHECK(client.Open(port), 3);
    const char phoneEvents[] = R"({"type":"scriptObject","scriptObject":31})";
    CHILD_CHECK(client.Execute(client.root, "registerCallback", std::string(R"("phone",)") + phoneEvents)
                            .find(R"("result":0)") != std::string::npos &&
                    client.Execute(client.root, "registerCallback", std::string(R"("call",)") + kCallCallback)
                            .find(R"("result":0)") != std::string::npos,
                4);
    const std::string closed = "127.0.0.1:" + std::to_string(peertest::FreeLoopbackPort());
    const auto dial = [&](const std::string& user) {
      const size_t before = client.callbacks.size();
      const std::string call = CreateCallTo(client, "sip:" + user + "@" + closed, before);
      return !call.empty() && client.Execute(call, "hangup").find(R"("result":0)") != std::string::npos &&
             client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), call), "removed"); });
    };
    const std::string db = data + "/HistoryV2.db";
    const std::string rows = "SELECT count(*) FROM DetailView WHERE Event = 268440064";  // the calls' ends
    CHILD_CHECK(dial("first"), 10);
    CHILD_CHECK(client.AnswerUntil([&] { return peertest::SqliteQuery(db, rows) == "1"; }), 11);

    CHILD_CHECK(disk.Fill(), 20);
    CHILD_CHECK(dial("second"), 21);
    CHILD_CHECK(client.AnswerUntil([&] { return !PhoneEventsNamed(client, "history_save").empty(); }), 22);
    const std::string told = PhoneEventsNamed(client, "history_save").front();
    std::fprintf(stderr, "told: %s\n", told.c_str());
    CHILD_CHECK(told.find("the disk refused it") != std::string::npos && told.find(",1]") != std::string::npos, 23);
    CHILD_CHECK(peertest::SqliteQuery(db, rows) == "1", 24);
    // A changed setting saved meanwhile: refused, with the system's reason.
    const std::string general = ObjectOf(client.Get(client.root, "optionsGeneral"));
    CHILD_CHECK(!general.empty() && client.Set(general, "recordPath", "\"" + sandbox.Root() + "/elsewhere\""), 25);
    const std::string saved = client.Execute(client.root, "saveOptions");
    const std::vector<std::string> why = PhoneEventsNamed(client, "options_save");
    std::fprintf(stderr, "saveOptions: %s, options_save %s\n", saved.c_str(), why.empty() ? "" : why.back().c_str());
    CHILD_CHECK(saved.find(R"("result":1)") != std::string::npos && !why.empty() &&
                    why.back().find("No space left on device") != std::string::npos,
                26);
    // A contact saved meanwhile: refused, "apply" answering 1.
    const std::string local = ItemAt(client, ObjectOf(client.Get(client.root, "optionsContactService")), 0);
    const std::string contact = local.empty() ? "" : NewLocalContact(client, local, "Full", "Disk", "555");
    const std::string applied = contact.empty() ? "" : client.Execute(contact, "apply");
    std::fprintf(stderr, "contact apply: %s\n", applied.c_str());
    CHILD_CHECK(applied.find(R"("result":1)") != std::string::npos, 27);

    CHILD_CHECK(std::remove((data + "/filler").c_str()) == 0, 30);
    CHILD_CHECK(client.AnswerUntil([&] {
      const std::vector<std::string> events = PhoneEventsNamed(client, "history_save");
      return events.size() >= 2 && events.back().find("\"\",0]") != std::string::npos;
    }),
                31);
    CHILD_CHECK(client.AnswerUntil([&] { return peertest::SqliteQuery(db, rows) == "2"; }), 32);
    CHILD_CHECK(::kill(pid, SIGTERM) == 0 && WaitForExit(pid, std::chrono::seconds(60)) == 0, 33);
    reaper.Release();
    CHILD_CHECK(peertest::SqliteQuery(db, "SELECT count(*) FROM HistoryView WHERE Type = 16") == "2", 34);
    return 0;
  }));
}

// A call from the default account to number that nobody answers (kamailio knows no such
// user), until it is removed; false when a step did not happen.
bool CallNobody(CallSetUp& setUp, const std::string& number) {
  AccountClient& client = setUp.client;
  const size_t before = client.callbacks.size();
  const std::string call = CreateCallTo(client, number, before);
  return !call.empty() &&
         client.AnswerUntil([&] { return Has(CallEvents(CallbacksSince(client, before), call), "removed"); });
}

// Calls to bob and to two numbers nobody has, and messages to two more: after
// "deleteAllHistory" and the phone's stop, HistoryV2.db read with sqlite3 has no row in any
// table but SQLite's own, and none of the numbers is anywhere in the file's bytes.
TEST(HeadlessHistory, DeleteAllLeavesNoNumberInTheFile) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    const std::string db = setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
    CHILD_CHECK(CallBob(setUp), 20);
    const std::string called[] = {"5550101", "5550102"};
    for (const std::string& number : called) CHILD_CHECK(CallNobody(setUp, number), 21);
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 22);
    const std::string written[] = {"5550103", "5550104"};
    for (const std::string& number : written) {
      std::string contact;
      const std::string phone = WatchedPhone(client, local, "Note", number, number, contact);
      CHILD_CHECK(!phone.empty(), 24);
      CHILD_CHECK(client.Execute(phone, "sendMessage", R"("a note")").find(R"("result":0)") != std::string::npos, 25);
    }
    // Every call and message is in the file before it is deleted.
    CHILD_CHECK(client.AnswerUntil([&] {
      return peertest::SqliteQuery(db, "SELECT count(*) FROM History WHERE Type IN (16, 32)") == "5";
    }),
                26);
    for (const std::string& number : {called[0], called[1], written[0], written[1]})
      CHILD_CHECK(peertest::SqliteQuery(db, "SELECT count(*) FROM Phone WHERE Phone LIKE '%" + number + "%'") == "1",
                  27);

    const std::string service = ObjectOf(
        CallAnswering(client.ws, Request(++client.id, "get", client.root + R"(,"historyService")"), client.callbacks));
    CHILD_CHECK(!service.empty(), 30);
    CHILD_CHECK(setUp.Execute(service, "deleteAllHistory").find(R"("result":0)") != std::string::npos, 31);
    CHILD_CHECK(setUp.Stop(), 32);

    const std::string tables =
        peertest::SqliteQuery(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'");
    CHILD_CHECK(tables.find("Phone") != std::string::npos, 33);
    size_t start = 0;
    while (start < tables.size()) {
      const size_t end = std::min(tables.find('\n', start), tables.size());
      const std::string table = tables.substr(start, end - start);
      const std::string rows = peertest::SqliteQuery(db, "SELECT count(*) FROM " + table);
      if (rows != "0") std::fprintf(stderr, "%s holds %s rows\n", table.c_str(), rows.c_str());
      CHILD_CHECK(rows == "0", 34);
      start = end + 1;
    }
    const std::string bytes = ReadBytes(db) + ReadBytes(db + "-wal");
    CHILD_CHECK(!bytes.empty(), 35);
    for (const std::string& number : {called[0], called[1], written[0], written[1]})
      CHILD_CHECK(!peertest::HoldsText(bytes, number), 36);
    return 0;
  }));
}


// Contact rows that no history row names: their texts, one a line ("" when none). A lookup
// table's text column is named after the table.
std::string UnnamedContacts(const std::string& db) {
  return peertest::SqliteQuery(
      db, "SELECT Contact FROM Contact WHERE ID NOT IN (SELECT Contact FROM History WHERE Contact IS NOT NULL)");
}

// The account rows (type 48) whose account is empty, counted.
std::string RowsWithoutAccount(const std::string& db) {
  return peertest::SqliteQuery(db, "SELECT count(*) FROM HistoryView WHERE Type = 48 AND IFNULL(Account, '') = ''");
}

// Calls to bob through the root's "createCall", bob a saved local contact: each call's row
// was written naming the call's own contact, then the saved one once the search found it.
// HistoryV2.db, read with sqlite3, then holds no contact row that no history row names. A
// contact row left unnamed by an earlier start is gone once the program has started again.
TEST(HeadlessHistory, ACallsContactFoundLaterLeavesNoContactRowUnnamed) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    const std::string db = setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 20);
    const std::string bob = NewLocalContact(client, local, "Bob", "Peer", "bob");
    CHILD_CHECK(!bob.empty() && client.Execute(bob, "apply").find(R"("result":0)") != std::string::npos, 21);
    for (int call = 0; call < 3; ++call) CHILD_CHECK(CallBob(setUp), 22);
    const auto calls = [&] { return peertest::SqliteQuery(db, "SELECT count(*) FROM History WHERE Type = 16"); };
    CHILD_CHECK(client.AnswerUntil([&] { return calls() == "3"; }), 23);
    // Each row names the saved contact, one row of the Contact table for all three.
    CHILD_CHECK(client.AnswerUntil([&] {
      return peertest::SqliteQuery(db, "SELECT count(DISTINCT Contact) FROM History WHERE Type = 16") == "1";
    }),
                24);
    CHILD_CHECK(setUp.Stop(), 25);
    const std::string unnamed = UnnamedContacts(db);
    if (!unnamed.empty()) std::fprintf(stderr, "contact rows no history row names:\n%s\n", unnamed.c_str());
    CHILD_CHECK(unnamed.empty(), 26);

    // An unnamed contact row from before: gone once the program has started again.
    CHILD_CHECK(peertest::SqliteQuery(db, "INSERT INTO Contact(Contact) VALUES ('V1234')").empty(), 27);
    CHILD_CHECK(UnnamedContacts(db) == "V1234", 28);
    const pid_t again = StartServer(setUp.program.sandbox, setUp.program.port);
    Reaper reaper(again);
    CHILD_CHECK(again > 0, 29);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!UnnamedContacts(db).empty() && std::chrono::steady_clock::now() < end) ::poll(nullptr, 0, 100);
    CHILD_CHECK(UnnamedContacts(db).empty(), 30);
    CHILD_CHECK(calls() == "3", 31);
    CHILD_CHECK(::kill(again, SIGTERM) == 0, 32);
    CHILD_CHECK(ExitReported(again, setUp.program.sandbox, std::chrono::seconds(60)) == 0, 33);
    reaper.Release();
    return 0;
  }));
}

// A call to bob, a saved local contact, hung up: its row read afresh by a client's filter
// afterwards shows the number's contact, then the service finds the stored one and the item is
// told "history_updated_common", naming bob's contact, as a row read from the store is.
TEST(HeadlessHistory, AnEndedCallsRowIsToldItsStoredContact) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 20);
    const std::string bob = NewLocalContact(client, local, "Bob", "Peer", "bob");
    CHILD_CHECK(!bob.empty() && client.Execute(bob, "apply").find(R"("result":0)") != std::string::npos, 21);
    CHILD_CHECK(WatchFiltersAndCallBob(setUp), 22);
    CallRows rows = CallRowFilter(setUp, 30);
    CHILD_CHECK(rows.step == 0, rows.step);
    CHILD_CHECK(rows.filter.Apply(1), 34);
    const std::string item = ItemAt(client, rows.filter.Histories(), 0);
    CHILD_CHECK(!item.empty() && client.Get(item, "type") == "16", 35);
    const size_t told = rows.filter.Count("history_updated_common");
    CHILD_CHECK(!ObjectOf(client.Get(item, "contact")).empty(), 36);
    CHILD_CHECK(client.AnswerUntil([&] { return rows.filter.Count("history_updated_common") > told; }), 37);
    const std::string contact = ObjectOf(client.Get(item, "contact"));
    CHILD_CHECK(!contact.empty() && client.Get(contact, "name") == R"("Bob Peer")", 38);
    CHILD_CHECK(setUp.Stop(), 39);
    return 0;
  }));
}

// A call to bob, whom no contact names yet, in talk while bob is saved as a local contact: the
// contact made for the call is merged into the saved one, and the call's row in the store is
// moved to it. The hang-up's end and length are written into the row after that, and the row
// still names the saved contact.
TEST(HeadlessHistory, ACallsRowMovedToAContactSavedDuringTheCallKeepsItAfterTheHangUp) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [](CallSetUp& setUp) {
    AccountClient& client = setUp.client;
    const std::string db = setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
    const auto named = [&] { return peertest::SqliteQuery(db, "SELECT Contact FROM History WHERE Type = 16"); };
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 20);
    const size_t before = client.callbacks.size();
    const std::string call = CreateCallTo(client, "bob", before);
    const auto events = [&] { return CallEvents(CallbacksSince(client, before), call); };
    CHILD_CHECK(!call.empty() && client.AnswerUntil([&] { return Has(events(), "accepted"); }), 21);
    // The row names the contact made for the call once the call's search has ended.
    std::string made;
    CHILD_CHECK(client.AnswerUntil([&] { return !(made = named()).empty(); }), 22);
    const std::string bob = NewLocalContact(client, local, "Bob", "Peer", "bob");
    CHILD_CHECK(!bob.empty() && client.Execute(bob, "apply").find(R"("result":0)") != std::string::npos, 23);
    std::string moved;
    CHILD_CHECK(client.AnswerUntil([&] { return !(moved = named()).empty() && moved != made; }), 24);
    CHILD_CHECK(setUp.Execute(call, "hangup").find(R"("result":0)") != std::string::npos, 25);
    CHILD_CHECK(client.AnswerUntil([&] { return Has(events(), "removed"); }), 26);
    CHILD_CHECK(setUp.Stop(), 27);
    const std::string kept = named();
    if (kept != moved) std::fprintf(stderr, "row names %s, moved to %s\n", kept.c_str(), moved.c_str());
    CHILD_CHECK(kept == moved, 28);
    // The length was written: the end went into the row, not beside it.
    CHILD_CHECK(peertest::SqliteQuery(db, "SELECT count(*) FROM History WHERE Type = 16") == "1", 29);
    return 0;
  }));
}

// alice at a registrar that refuses her first refresh: the engine retries by itself, and the
// retry's success, which no attempt's start opened a row for, is recorded in a row that
// names alice, as every registration row does.
TEST(HeadlessHistory, ARegistrationTheEngineRetriedNamesItsAccount) {
  ExpectPassed(peertest::InLoopbackNamespace([] {
    sip::test::SippUas registrar("../../../app/shell/sipp/uas_register_refresh_refused.xml",
                                 {"-m", "1000", "-timeout", "90s"});
    CHILD_CHECK(registrar.started(), 1);
    ServedProgram program;
    CHILD_CHECK(program.pid > 0, 2);
    AccountClient client;
    CHILD_CHECK(client.Open(program.port), 3);
    const std::string accounts = ObjectOf(client.Get(client.root, "accounts"));
    const AddedAccount added = AddAccount(client, accounts, AliceRegisteringAt("127.0.0.1", registrar.port()));
    CHILD_CHECK(added.answered && !added.account.empty(), 4);
    const std::string ident = client.Get(added.account, "ident");
    CHILD_CHECK(ident.size() > 2, 5);
    CHILD_CHECK(client.Execute(added.account, "apply").find("error") == std::string::npos, 6);
    const std::string db = program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db";
    const auto rows = [&] { return peertest::SqliteQuery(db, "SELECT count(*) FROM History WHERE Type = 48"); };
    // The attempt's row, then the retry's once the refresh was refused (10 s granted) and
    // the retry granted.
    const auto retried = [&] { return std::atoi(rows().c_str()) >= 2 && client.Get(added.account, "state") == "3"; };
    for (int wait = 0; wait < 2 && !retried(); ++wait) client.AnswerUntil(retried);
    std::fprintf(stderr, "registration rows (account, status):\n%s\n",
                 peertest::SqliteQuery(db, "SELECT ID, Account, Status FROM HistoryView WHERE Type = 48").c_str());
    CHILD_CHECK(std::atoi(rows().c_str()) >= 2, 7);
    CHILD_CHECK(client.Get(added.account, "state") == "3", 8);
    CHILD_CHECK(RowsWithoutAccount(db) == "0", 9);
    CHILD_CHECK(peertest::SqliteQuery(db, "SELECT count(*) FROM HistoryView WHERE Type = 48 AND Account = '" +
                                              ident.substr(1, ident.size() - 2) + "'") == rows(),
                10);
    CHILD_CHECK(::kill(program.pid, SIGTERM) == 0, 11);
    CHILD_CHECK(ExitReported(program.pid, program.sandbox, std::chrono::seconds(60)) == 0, 12);
    program.reaper.Release();
    return 0;
  }));
}

// body(set-up, its client, the path of HistoryV2.db) with kamailio, bob and the program up,
// in a namespace of its own; skipped without baresip's modules.
template <typename Body>
void WithHistoryOfCalls(Body body) {
  const std::string missing = baresiptest::Missing({"g711", "aufile", "sndfile", "stdio", "menu", "account"});
  if (!missing.empty()) GTEST_SKIP() << "not installed: " << missing;
  ExpectPassed(WithCallSetUp("auto", [&body](CallSetUp& setUp) {
    return body(setUp, setUp.client, setUp.program.sandbox.Root() + "/data/Vorlan5/HistoryV2.db");
  }));
}

// Two local contacts with bob's number, one text sent to bob from the second: one message
// row in the history, that contact's, and still one once the first contact is deleted
// (its history kept).
TEST(HeadlessHistory, OneTextIsOneRowWhateverTheContactsOfItsNumber) {
  WithHistoryOfCalls([](CallSetUp& setUp, AccountClient& client, const std::string& db) {
    const std::string local = ReadyLocalService(client);
    CHILD_CHECK(!local.empty(), 20);
    std::string first, second;
    CHILD_CHECK(!WatchedPhone(client, local, "Dana", "First", "bob", first).empty(), 21);
    const std::string phone = WatchedPhone(client, local, "Dana", "Second", "bob", second);
    CHILD_CHECK(!phone.empty(), 22);
    CHILD_CHECK(client.Execute(phone, "sendMessage", R"("one text")").find(R"("result":0)") != std::string::npos, 23);
    const auto messageRows = [&] {
      return peertest::SqliteQuery(db, "SELECT count(*) FROM History WHERE Type = 32");
    };
    CHILD_CHECK(client.AnswerUntil([&] { return messageRows() != "0"; }), 24);
    // The delivery's result and any late second row have had their time.
    Settle(client, std::chrono::seconds(3));
    if (messageRows() != "1") std::fprintf(stderr, "message rows: %s\n", messageRows().c_str());
    CHILD_CHECK(messageRows() == "1", 25);
    CHILD_CHECK(client.Execute(first, "remove", "false").find(R"("result":0)") != std::string::npos, 26);
    Settle(client, std::chrono::seconds(1));
    CHILD_CHECK(messageRows() == "1", 27);
    CHILD_CHECK(setUp.Stop(), 30);
    CHILD_CHECK(messageRows() == "1", 31);
    return 0;
  });
}

// A text MESSAGE to alice through kamailio whose body holds a NUL byte is refused with 400 and
// leaves no message row (the phone would have kept only what came before the NUL while
// answering 200); the same text without it is answered 200 and kept.
TEST(HeadlessHistory, AnIncomingTextWithANulByteIsRefusedNotCut) {
  WithHistoryOfCalls([](CallSetUp& setUp, AccountClient& client, const std::string& db) {
    const auto message = [&](int attempt, const std::string& body) {
      return MessageToAlice(setUp.kamailio.port(), "5550199@127.0.0.1", "text-" + std::to_string(attempt), "text/plain",
                            body);
    };
    const auto rows = [&] { return peertest::SqliteQuery(db, "SELECT count(*) FROM History WHERE Type = 32"); };
    const int refused = message(1, std::string("before\0after", 12));
    if (refused != 400) std::fprintf(stderr, "a text with a NUL: %d\n", refused);
    CHILD_CHECK(refused == 400, 20);
    Settle(client, std::chrono::seconds(2));
    CHILD_CHECK(rows() == "0", 21);
    CHILD_CHECK(message(2, "before and after") == 200, 22);
    CHILD_CHECK(client.AnswerUntil([&] { return rows() == "1"; }), 23);
    CHILD_CHECK(setUp.Stop(), 30);
    return 0;
  });
}

}  // namespace
