// The typed views of history rows on real HistoryV2.db files: a call with every kind of
// event, a message, account rows with their rotated codes, a file transfer, and the rows
// without facts; each read from the row that saved its events and again from a search of a
// store opened afresh on the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "HistoryTestKit.h"
#include "TempFolder.h"
#include "TestContext.h"
#include "xservice/common/RefCount.h"
#include "xservice/history/HistoryService.h"

namespace {

using namespace history_test;

struct Event {
  Event(int32_t code, int64_t integer = 0, std::u16string string = {}, std::u16string mapped = {},
        int32_t errorCode = 0, std::u16string errorText = {})
      : code(code), integer(integer), string(std::move(string)), mapped(std::move(mapped)), errorCode(errorCode),
        errorText(std::move(errorText)) {}
  int32_t code;
  int64_t integer;
  std::u16string string;
  std::u16string mapped;
  int32_t errorCode;  // an error record with this code when not 0
  std::u16string errorText;
};

// Keeps every row a search reports.
class Collector : public XCommonImp::TRefCount<XCommonImp::CRefCount, XHistory::Handler> {
 public:
  ~Collector() override {
    for (XHistory::History* row : rows) row->Release();
  }
  void OnSearchStarted(XHistory::Service*, XHistory::Filter*) override {}
  void OnSearchCompleted(XHistory::Service*, XHistory::Filter*) override { done = true; }
  void OnSearchCanceled(XHistory::Service*, XHistory::Filter*) override { done = true; }
  void OnHistoryAdded(XHistory::History*, XHistory::Service*, XHistory::Filter*) override {}
  void OnHistoryAddedDetail(XHistory::History* row, XHistory::Service*, XHistory::Filter*) override {
    // One object per row: the row's further events went into the record it shows.
    for (XHistory::History* kept : rows) {
      if (Recorder::Id(kept) == Recorder::Id(row)) return;
    }
    row->AddRef();
    rows.push_back(row);
  }
  void OnHistoryUpdated(XHistory::History*, XHistory::Service*, XHistory::Filter*) override {}
  void OnHistoryReleased(XHistory::History*, XHistory::Service*, XHistory::Filter*) override {}
  void OnHistoryDeleted(XHistory::History*, XHistory::Service*, XHistory::Filter*) override {}
  std::vector<XHistory::History*> rows;
  bool done = false;
};

std::string Err(XHistory::Error* e) {
  if (!e) return "none";
  int32_t code = 0;
  XCommon::XString text;
  e->GetCode(&code);
  e->GetText(&text);
  e->Release();
  return std::to_string(code) + (text.length ? " " + Utf8(text) : "");
}

template <class Get>
std::string Text(Get get) {
  XCommon::XString t;
  return get(&t) == 0 ? Utf8(t) : "?";
}

std::string DescribeCall(XHistory::Call* c) {
  bool video = false, established = false;
  int32_t origin = 0, duration = 0, term = 0;
  c->GetVideo(&video);
  c->GetEstablished(&established);
  c->GetOrigin(&origin);
  c->GetDuration(&duration);
  c->GetTerminationOrigin(&term);
  XHistory::Error* termError = nullptr;
  c->GetTerminationError(&termError);
  std::string out = "origin=" + std::to_string(origin) + " established=" + std::to_string(established) +
                    " video=" + std::to_string(video) + " duration=" + std::to_string(duration) +
                    " end=" + std::to_string(term) + "/" + Err(termError) +
                    " peer=" + Text([&](XCommon::XString* t) { return c->GetPeerName(t); }) + "/" +
                    Text([&](XCommon::XString* t) { return c->GetPeerNumber(t); }) +
                    " dnid=" + Text([&](XCommon::XString* t) { return c->GetDnid(t); }) +
                    " narvio=" + Text([&](XCommon::XString* t) { return c->GetNarvioCallIdent(t); });
  using CountOp = XError (XHistory::Call::*)(uint32_t*);
  using CodecOp = XError (XHistory::Call::*)(uint32_t, XCommon::XString*);
  const std::pair<CountOp, CodecOp> codecs[] = {
      {&XHistory::Call::GetLocalAudioCodecCount, &XHistory::Call::GetLocalAudioCodec},
      {&XHistory::Call::GetRemoteAudioCodecCount, &XHistory::Call::GetRemoteAudioCodec},
      {&XHistory::Call::GetLocalVideoCodecCount, &XHistory::Call::GetLocalVideoCodec},
      {&XHistory::Call::GetRemoteVideoCodecCount, &XHistory::Call::GetRemoteVideoCodec}};
  out += " codecs=";
  for (const auto& [count, codec] : codecs) {
    uint32_t n = 0;
    (c->*count)(&n);
    for (uint32_t i = 0; i < n; ++i)
      out += (i ? "," : "") + Text([&](XCommon::XString* t) { return (c->*codec)(i, t); });
    out += "|";
  }
  uint32_t n = 0;
  c->GetRecordingCount(&n);
  out += " recordings=";
  for (uint32_t i = 0; i < n; ++i) {
    XHistory::Recording* r = nullptr;
    c->GetRecording(i, &r);
    int32_t status = 0;
    r->GetUploadStatus(&status);
    out += "[" + Text([&](XCommon::XString* t) { return r->GetFile(t); }) + " " +
           Text([&](XCommon::XString* t) { return r->GetStartedDate(t); }) + " " +
           Text([&](XCommon::XString* t) { return r->GetFinishedDate(t); }) + " " +
           Text([&](XCommon::XString* t) { return r->GetUploadStartedDate(t); }) + " " +
           Text([&](XCommon::XString* t) { return r->GetUploadFinishedDate(t); }) + " " + std::to_string(status) + " " +
           Text([&](XCommon::XString* t) { return r->GetNarvioRecID(t); }) + "]";
    r->Release();
  }
  using TransferCount = XError (XHistory::Call::*)(uint32_t*);
  using TransferAt = XError (XHistory::Call::*)(uint32_t, XHistory::Transfer**);
  const std::pair<TransferCount, TransferAt> transfers[] = {
      {&XHistory::Call::GetLocalTransferCount, &XHistory::Call::GetLocalTransfer},
      {&XHistory::Call::GetRemoteTransferCount, &XHistory::Call::GetRemoteTransfer}};
  for (const auto& [count, at] : transfers) {
    out += " transfers=";
    (c->*count)(&n);
    for (uint32_t i = 0; i < n; ++i) {
      XHistory::Transfer* t = nullptr;
      (c->*at)(i, &t);
      int32_t role = 0;
      t->GetRole(&role);
      XHistory::Error* e = nullptr;
      t->GetError(&e);
      out += "[" + Text([&](XCommon::XString* s) { return t->GetParty(s); }) + " " + std::to_string(role) + " " +
             Err(e) + "]";
      t->Release();
    }
  }
  return out;
}

std::string DescribeMessage(XHistory::Message* m) {
  int32_t origin = 0, type = 0;
  bool opened = false, received = false;
  m->GetOrigin(&origin);
  m->GetType(&type);
  m->GetOpenedByRecipient(&opened);
  m->GetReceivedByRecipient(&received);
  XHistory::Error* e = nullptr;
  m->GetError(&e);
  return "origin=" + std::to_string(origin) + " type=" + std::to_string(type) +
         " mime=" + Text([&](XCommon::XString* t) { return m->GetMime(t); }) +
         " body=" + Text([&](XCommon::XString* t) { return m->GetBody(t); }) +
         " sender=" + Text([&](XCommon::XString* t) { return m->GetSender(t); }) + " opened=" + std::to_string(opened) +
         " received=" + std::to_string(received) + " error=" + Err(e);
}

std::string DescribeAccount(XHistory::Account* a) {
  bool reg = false, unreg = false, mwi = false, has = false;
  int32_t counts[4] = {};
  a->GetIsRegistration(&reg);
  a->GetIsUnregistration(&unreg);
  a->GetIsMWI(&mwi);
  a->GetHasMessages(&has);
  a->GetNewMessages(&counts[0]);
  a->GetOldMessages(&counts[1]);
  a->GetNewUrgentMessages(&counts[2]);
  a->GetOldUrgentMessages(&counts[3]);
  XHistory::Error* e = nullptr;
  a->GetError(&e);
  return "reg=" + std::to_string(reg) + " unreg=" + std::to_string(unreg) + " mwi=" + std::to_string(mwi) +
         " domain=" + Text([&](XCommon::XString* t) { return a->GetDomain(t); }) +
         " user=" + Text([&](XCommon::XString* t) { return a->GetUsername(t); }) + " has=" + std::to_string(has) +
         " counts=" + std::to_string(counts[0]) + "," + std::to_string(counts[1]) + "," + std::to_string(counts[2]) +
         "," + std::to_string(counts[3]) + " error=" + Err(e);
}

std::string DescribeFileTransfer(XHistory::FileTransfer* f) {
  int32_t origin = 0, term = 0;
  bool established = false;
  int64_t size = 0, offset = 0;
  f->GetOrigin(&origin);
  f->GetTerminationOrigin(&term);
  f->GetEstablished(&established);
  f->GetFileSize(&size);
  f->GetLastFileOffset(&offset);
  XHistory::Error* e = nullptr;
  f->GetTerminationError(&e);
  return "origin=" + std::to_string(origin) + " end=" + std::to_string(term) + "/" + Err(e) +
         " established=" + std::to_string(established) +
         " name=" + Text([&](XCommon::XString* t) { return f->GetName(t); }) +
         " file=" + Text([&](XCommon::XString* t) { return f->GetFileName(t); }) +
         " mime=" + Text([&](XCommon::XString* t) { return f->GetMime(t); }) + " size=" + std::to_string(size) +
         " offset=" + std::to_string(offset);
}

// The view of the row's type, described; "-" when the row has none.
std::string Describe(XHistory::History* row) {
  int32_t type = 0;
  row->GetType(&type);
  switch (type) {
    case XHistory::kTypeCall: {
      XHistory::Call* v = nullptr;
      if (row->QueryCall(&v) != 0) return "-";
      std::string d = DescribeCall(v);
      v->Release();
      return d;
    }
    case XHistory::kTypeMessage: {
      XHistory::Message* v = nullptr;
      if (row->QueryMessage(&v) != 0) return "-";
      std::string d = DescribeMessage(v);
      v->Release();
      return d;
    }
    case XHistory::kTypeAccount: {
      XHistory::Account* v = nullptr;
      if (row->QueryAccount(&v) != 0) return "-";
      std::string d = DescribeAccount(v);
      v->Release();
      return d;
    }
    case XHistory::kTypeFileTransfer: {
      XHistory::FileTransfer* v = nullptr;
      if (row->QueryFileTransfer(&v) != 0) return "-";
      std::string d = DescribeFileTransfer(v);
      v->Release();
      return d;
    }
    case XHistory::kTypeConference: {
      XHistory::Conference* v = nullptr;
      if (row->QueryConference(&v) != 0) return "-";
      v->Release();
      return "conference";
    }
    case XHistory::kTypeApplication: {
      XHistory::Application* v = nullptr;
      if (row->QueryApplication(&v) != 0) return "-";
      v->Release();
      return "application";
    }
    default: return "-";
  }
}

class HistoryViewsTest : public ::testing::Test {
 protected:
  XHistory::Service* Open() {
    const std::u16string path = folder.File("HistoryV2.db");
    XHistory::Service* s = nullptr;
    EXPECT_EQ(XHistory::CreateService(path.data(), path.size(), &s), 0);
    return s;
  }
  // A row of the type with the events, one save each; dated in event order.
  XHistory::History* Write(XHistory::Service* service, int32_t type, const std::vector<Event>& events) {
    XHistory::History* row = nullptr;
    EXPECT_EQ(service->CreateHistory(type, &row), 0);
    row->SetDate(u"2026-12-28T05:00:00", 19);
    row->SetStatus(XHistory::kStatusRead);
    for (size_t i = 0; i < events.size(); ++i) {
      const Event& e = events[i];
      XHistory::History* event = nullptr;
      if (i == 0) {
        row->AddRef();
        event = row;
      } else {
        EXPECT_EQ(row->CreateSubEvent(&event), 0);
      }
      XHistory::Detail* d = nullptr;
      EXPECT_EQ(event->GetDetail(&d), 0);
      d->SetEvent(e.code);
      const std::u16string date = u"2026-12-28T05:00:" + std::u16string(1, u'0' + static_cast<char16_t>(i / 10)) +
                                  std::u16string(1, u'0' + static_cast<char16_t>(i % 10));
      d->SetDate(date.data(), date.size());
      if (e.integer) d->SetInteger(e.integer);
      if (!e.string.empty()) d->SetString(e.string.data(), e.string.size());
      if (!e.mapped.empty()) d->SetMapped(e.mapped.data(), e.mapped.size());
      d->Release();
      if (e.errorCode) {
        XHistory::Error* error = nullptr;
        EXPECT_EQ(event->GetError(&error), 0);
        error->SetCode(e.errorCode);
        error->SetText(e.errorText.data(), e.errorText.size());
        error->Release();
      }
      EXPECT_EQ(event->Save(), 0);
      event->Release();
    }
    return row;
  }
  // Every row of the file as a store opened afresh reads it, described, in row order.
  std::vector<std::string> Searched() {
    XHistory::Service* fresh = Open();
    XHistory::Filter* filter = nullptr;
    EXPECT_EQ(fresh->CreateFilter(&filter), 0);
    auto* collector = new Collector;
    EXPECT_EQ(filter->Search(collector, 0, XHistory::kGroupEvent), 0);
    while (!collector->done) {
      if (!installed.context.WaitForCalls(1)) break;
      installed.context.RunOne();
    }
    std::vector<std::pair<std::string, std::string>> rows;
    for (XHistory::History* row : collector->rows) rows.push_back({Recorder::Id(row), Describe(row)});
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return std::stoi(a.first) < std::stoi(b.first); });
    collector->Release();
    filter->Release();
    fresh->Release();
    installed.context.RunDeferred();
    std::vector<std::string> out;
    for (auto& [id, text] : rows) out.push_back(text);
    return out;
  }

  InstalledContext installed;
  Folder folder;
};

TEST_F(HistoryViewsTest, EachRowShowsTheFactsOfItsEventsWrittenAndRead) {
  struct Row {
    const char* what;
    int32_t type;
    std::vector<Event> events;
    std::string facts;
  };
  const std::vector<Row> rows = {
      {"a call with every kind of event",
       XHistory::kTypeCall,
       {{0x10001000, 1},
        {0x10001800, 0, u"bob"},
        {0x10001600, 0, u"Bob"},
        {0x10001700, 0, u"Bob B."},
        {0x10002000, 0, u"100"},
        {0x10001100, 3},
        {0x10001100, 4},
        {0x10001100, 5},
        {0x10003300, 0, u"", u"PCMU"},
        {0x10003300, 0, u"", u"G722"},
        {0x10003400, 0, u"", u"PCMA"},
        {0x10003500, 0, u"", u"H264"},
        {0x10003600, 0, u"", u"VP8"},
        {0x10003700, 1},
        {0x10002300, 0, u"b.wav"},
        {0x10002300, 0, u"a.wav"},
        {0x10002430, 0, u"a.wav"},
        {0x10002400, 0, u"b.wav"},
        {0x10002460, 0, u"rec-7"},
        {0x10002450, 3, u"a.wav"},
        {0x10002400, 0, u"A.wav"},
        {0x10002500, 0, u"carol"},
        {0x10002520, 0, u"dave"},
        {0x10002600, 0, u"Carol", u"", 503, u"Service Unavailable"},
        {0x10002600, 0, u"dave"},
        {0x10002680, 0, u"erin"},
        {0x10002540, 0, u"frank"},
        {0x10001300},
        {0x10001500, 65},
        {0x10001200, 2, u"", u"", 486, u"Busy Here"},
        {0x10001200, 1, u"", u"", 500, u"Server Error"},
        {0x10002250, 0, u"narvio-1"}},
       // Recordings in file order whatever the start order; "A.wav" is a file of its own
       // without a start; the finished local transfers in the order they finished.
       "origin=1 established=1 video=1 duration=65 end=1/486 Busy Here peer=Bob B./bob dnid=100 narvio=narvio-1 "
       "codecs=PCMU,G722|PCMA|H264|VP8| "
       "recordings=[a.wav 2026-12-28T05:00:15  2026-12-28T05:00:16 2026-12-28T05:00:19 3 rec-7]"
       "[  2026-12-28T05:00:20   0 ][b.wav 2026-12-28T05:00:14 2026-12-28T05:00:17   0 ] "
       "transfers=[Carol 1 503 Service Unavailable][dave 2 0] transfers=[erin 2 0]"},
      {"a call that never started a recording or a transfer",
       XHistory::kTypeCall,
       {{0x10001000, 2}, {0x10001200, 3}},
       "origin=2 established=0 video=0 duration=0 end=3/none peer=/ dnid= narvio= codecs=|||| recordings= "
       "transfers= transfers="},
      {"a message, its first error kept",
       XHistory::kTypeMessage,
       {{0x20001000, 1},
        {0x20001200, 0, u"", u"text/plain"},
        {0x20001300, 0, u"hello"},
        {0x20001100},
        {0x20001600, 2},
        {0x20001400},
        {0x20001700, 0, u"sip:bob@example.org"},
        {0x20001100, 0, u"", u"", 488, u"Not Acceptable Here"},
        {0x20001100, 0, u"", u"", 500, u"Server Error"}},
       "origin=1 type=2 mime=text/plain body=hello sender=sip:bob@example.org opened=1 received=0 "
       "error=488 Not Acceptable Here"},
      {"a message without an error",
       XHistory::kTypeMessage,
       {{0x20001000, 2}, {0x20001100}, {0x20001500}},
       "origin=2 type=0 mime= body= sender= opened=0 received=1 error=none"},
      {"a registration: codes off the steps are ignored",
       XHistory::kTypeAccount,
       {{0x30001000, 1},
        {0x30001300, 0, u"", u"d1"},
        {0x30001400, 0, u"", u"alice"},
        {0x30001050, 7},
        {0x30002000, 7},
        {0x30001600, 9}},
       "reg=1 unreg=0 mwi=0 domain=d1 user=alice has=0 counts=9,0,0,0 error=none"},
      {"an unregistration failing twice, and voicemail",
       XHistory::kTypeAccount,
       {{0x30001100, 1, u"", u"", 408, u"Request Timeout"},
        {0x30001100, 2, u"", u"", 503, u"Service Unavailable"},
        {0x30001200},
        {0x30001500},
        {0x30001600, 1},
        {0x30001700, 2},
        {0x30001800, 3},
        {0x30001900, 4}},
       "reg=0 unreg=1 mwi=1 domain= user= has=1 counts=1,2,3,4 error=408 Request Timeout"},
      {"a file transfer above 4 GiB",
       XHistory::kTypeFileTransfer,
       {{0x70001000, 1},
        {0x70001100, 1},
        {0x70001300, 0, u"holiday"},
        {0x70001400, 0, u"holiday.png"},
        {0x70001500, 0, u"image/png"},
        {0x70001600, 5368709120LL},
        {0x70001700, 4831838208LL},
        {0x70001200, 3, u"", u"", 408, u"Request Timeout"}},
       "origin=1 end=3/408 Request Timeout established=0 name=holiday file=holiday.png mime=image/png "
       "size=5368709120 offset=4831838208"},
      {"an established file transfer",
       XHistory::kTypeFileTransfer,
       {{0x70001100, 2}, {0x70001200, 1}},
       "origin=0 end=1/none established=1 name= file= mime= size=0 offset=0"},
      {"a conference", XHistory::kTypeConference, {{0x50001000, 1}}, "conference"},
      {"an application row", XHistory::kTypeApplication, {{0x60001000, 1}}, "application"},
  };
  XHistory::Service* service = Open();
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    XHistory::History* written = Write(service, row.type, row.events);
    EXPECT_EQ(Describe(written), row.facts);
    written->Release();
    expected.push_back(row.facts);
  }
  service->Release();
  installed.context.RunDeferred();
  // The same facts from the rows as a search reads them back.
  EXPECT_EQ(Searched(), expected);
}

TEST_F(HistoryViewsTest, AViewShowsLaterEventsAndRefusesWhatIsNotThere) {
  XHistory::Service* service = Open();
  XHistory::History* row = Write(service, XHistory::kTypeMessage, {{0x20001000, 1}});
  XHistory::Message* message = nullptr;
  ASSERT_EQ(row->QueryMessage(&message), 0);
  XHistory::Message* again = message;
  EXPECT_EQ(row->QueryMessage(&again), -1);
  XHistory::Error* error = nullptr;
  EXPECT_EQ(message->GetError(&error), -2);
  EXPECT_TRUE(installed.context.Logged('E', "No error"));
  XHistory::History* later = nullptr;
  ASSERT_EQ(row->CreateSubEvent(&later), 0);
  XHistory::Detail* d = nullptr;
  later->GetDetail(&d);
  d->SetEvent(0x20001400);
  d->Release();
  EXPECT_EQ(later->Save(), 0);
  later->Release();
  bool opened = false;
  message->GetOpenedByRecipient(&opened);
  EXPECT_TRUE(opened);
  message->Release();
  // The views of other types are refused.
  XHistory::Call* call = nullptr;
  EXPECT_EQ(row->QueryCall(&call), -2);
  XHistory::Account* account = nullptr;
  EXPECT_EQ(row->QueryAccount(&account), -2);
  row->Release();

  XHistory::History* callRow = Write(service, XHistory::kTypeCall, {{0x10001000, 1}, {0x10003300, 0, u"", u"PCMU"}});
  ASSERT_EQ(callRow->QueryCall(&call), 0);
  XCommon::XString codec;
  EXPECT_EQ(call->GetLocalAudioCodec(1, &codec), -1);
  EXPECT_TRUE(installed.context.Logged('E', "Array out of bound"));
  XHistory::Recording* recording = nullptr;
  EXPECT_EQ(call->GetRecording(0, &recording), -1);
  EXPECT_EQ(call->GetTerminationError(&error), -2);
  EXPECT_TRUE(installed.context.Logged('E', "There is no terminate error"));
  call->Release();
  callRow->Release();
  service->Release();
  installed.context.RunDeferred();
}

}  // namespace
