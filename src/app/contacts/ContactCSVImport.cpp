// The CSV contact import; see ContactCSVImport.h.
#include "app/contacts/ContactCSVImport.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "app/contacts/ContactsPhone.h"
#include "app/framework/APIClass.h"
#include "app/framework/APIProvider.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/TextConvert.h"
#include "utils/base/memory_return.h"
#include "utils/base/test_hold.h"
#include "xservice/contact/Importer.h"
#include "xservice/contact/Manager.h"

namespace {

constexpr size_t kBlock = 4096;
constexpr size_t kHoldEvery = 1 << 20;
constexpr char kNotUTF8 = '\xFF';
// The importer's reason for a field that is not UTF-8; with a converter open, the bytes it
// reads are UTF-8 made here, so only a run the character set does not allow gives it.
constexpr char16_t kInvalidUTF8[] = u"invalid UTF-8 in field ";

void Log(const std::u16string& text) { LogApp("ContactCSVImport", __LINE__, eLogLevelDebug, text); }

uint64_t NextSerial() {
  static uint64_t serial = 0;  // application thread
  return ++serial;
}

}  // namespace

CContactCSVImport::CContactCSVImport(CPhone* phone)
    : CContactService(phone, GetContactCSVImportClass(APITypeKey<CContactCSVImport>()), nullptr, nullptr),
      contacts_(GetContactEventHandler(phone)),
      serial_(NextSerial()) {
  CContactService::Reset();
  name = CPropertyString(u"CSV-imported Contact Service");
  type.SetValue(ECONTACT_SERVICE_CSV);
  canSubscribePresence = false;
}

CContactCSVImport::~CContactCSVImport() {
  // The view counts no references: it must be off the source and its manager before it goes.
  contacts_.SetClosing();
  built_ = nullptr;  // answered with the method's failure: the list it waited for goes
  DetachSource();
  // A worker's read holds the import until it is told; one whose telling never came (the
  // scheduler ended first) is over by now or soon.
  if (worker_.joinable()) worker_.join();
  if (importer_) importer_->Release();
  // The cells, the contacts and the list's entries were most of the program's memory.
  qtx::utils::ReturnFreedMemorySoon();
}

void CContactCSVImport::Initialize(char separator, char quote) {
  if (importer_) return;
  separator_ = separator;
  quote_ = quote;
  XContact::CreateCommaSep(0, separator, quote, &importer_);
}

bool CContactCSVImport::Feed(const char* bytes, size_t count, bool last, CConvertStream* stream) {
  if (!importer_) return false;
  if (!stream) return importer_->Parse(bytes, static_cast<uint32_t>(count)) == 0;
  // One converter state across the blocks: a character whose bytes straddle two blocks
  // would otherwise be lost or turned into a replacement.
  std::vector<size_t> invalidAt;
  const std::u16string text = stream->ToUTF16(bytes, count, last, invalidAt);
  // Each run the character set does not allow becomes a byte that is never UTF-8, so that
  // the importer refuses its line with the field, as it does a bad byte of a UTF-8 file.
  std::string utf8;
  size_t from = 0;
  for (size_t at : invalidAt) {
    utf8 += U16ToUTF8(text.substr(from, at - from));
    utf8 += kNotUTF8;
    from = at;
  }
  utf8 += U16ToUTF8(text.substr(from));
  return importer_->Parse(utf8.data(), static_cast<uint32_t>(utf8.size())) == 0;
}

void CContactCSVImport::ReadFile(Read& read) {
  {
    std::lock_guard<std::mutex> lock(importerLock_);
    importer_->GetRefusalCount(&read.before);
  }
  char block[kBlock];
  size_t sinceHold = 0;
  bool going = true;
  while (going) {
    read.in.read(block, kBlock);
    const size_t got = static_cast<size_t>(read.in.gcount());
    const bool last = got < kBlock;
    {
      // Block by block: another caller of the importer waits for one block at most.
      std::lock_guard<std::mutex> lock(importerLock_);
      going = Feed(block, got, last, read.stream.get()) && !last;
    }
    // VORLAN_TEST_HOLD_CSV_READ_MS: a pause after each MiB, so that the rows see what the
    // phone answers while a large file is read, however fast this machine reads.
    if ((sinceHold += got) >= kHoldEvery) {
      sinceHold = 0;
      qtx::utils::HoldForTests("VORLAN_TEST_HOLD_CSV_READ_MS");
    }
  }
  std::lock_guard<std::mutex> lock(importerLock_);
  read.whole = importer_->EndInput() == 0 && !read.in.bad();
}

CContactCSVImport::Result CContactCSVImport::Open(const std::u16string& path, Read& read) {
  const std::string name = U16ToUTF8CString(path);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(name, error);
  if (error || !std::filesystem::exists(status)) return kNoFile;
  // A device or a pipe could be read for ever; a folder holds no lines.
  if (!std::filesystem::is_regular_file(status)) {
    Log(u"CSV import: " + path + u" is not a regular file");
    return kNotAFile;
  }
  read.in.open(name, std::ios::binary);
  if (!read.in || !importer_) return kNoFile;
  read.path = path;
  read.size = std::filesystem::file_size(name, error);
  if (error) read.size = 0;
  if (converter_.IsConverterOpen()) {
    read.charset = converter_.GetName();
    read.stream = std::make_unique<CConvertStream>(read.charset);
  }
  return kRead;
}

CContactCSVImport::Result CContactCSVImport::Finish(Read& read) {
  fileName_ = read.path;
  // Taken from the importer first: a callback below may run the client's requests, this
  // import's among them.
  std::vector<Refusal> told;
  uint32_t after = read.before;
  {
    std::lock_guard<std::mutex> lock(importerLock_);
    importer_->GetRefusalCount(&after);
    // The kept ones, and a stop past them (the read's last refusal).
    const uint32_t kept = std::min(after, XContact::Importer::kKeptRefusals);
    std::vector<uint32_t> asked;
    for (uint32_t i = read.before; i < kept; ++i) asked.push_back(i);
    if (after > kept && after - 1 >= read.before) asked.push_back(after - 1);
    for (const uint32_t i : asked) {
      Refusal refusal{read.path, 0, {}, i};
      XContact::XString reason;
      if (importer_->GetRefusal(i, &refusal.line, &reason) != 0) continue;
      refusal.reason = reason.ToU16String();
      told.push_back(std::move(refusal));
    }
  }
  for (Refusal& refusal : told) {
    if (read.stream && refusal.reason.rfind(kInvalidUTF8, 0) == 0)
      refusal.reason = u"invalid " + read.charset + u" in field " +
                       refusal.reason.substr(std::char_traits<char16_t>::length(kInvalidUTF8));
    Log(u"CSV import: " + read.path + u" line " + Int64ToU16(refusal.line) + u" refused: " + refusal.reason);
    CAPIProviderManager::GetInstance().FireCallback(
        eAPICallbackContactService, {CVariant(static_cast<CContactService*>(this)), CVariant(u"line_refused"),
                                     CVariant(read.path), CVariant::FromLong(refusal.line), CVariant(refusal.reason)});
    refusals_.push_back(std::move(refusal));
  }
  refusedCount_ = after;
  if (after > read.before) SetError(ECONTACT_SERVICE_ERROR_INVALID_PARAMETERS);
  if (!read.whole) stopped_ = true;
  if (!read.whole) return kStopped;
  return after > read.before ? kRefused : kRead;
}

const CContactCSVImport::Refusal* CContactCSVImport::GetRefusal(uint32_t index) const {
  // The first ones sit at their index; the stops after them are a few, at the end.
  if (index < refusals_.size() && refusals_[index].index == index) return &refusals_[index];
  for (auto at = refusals_.rbegin(); at != refusals_.rend() && at->index >= XContact::Importer::kKeptRefusals; ++at)
    if (at->index == index) return &*at;
  return nullptr;
}

CContactCSVImport::Result CContactCSVImport::AnalyzeFile(const std::u16string& path) {
  // After the files asked for before, as their callers asked.
  FinishReadsNow();
  Read read;
  const Result opened = Open(path, read);
  if (opened != kRead) return opened;
  ReadFile(read);
  return Finish(read);
}

std::optional<CContactCSVImport::Result> CContactCSVImport::AnalyzeFileLater(const std::u16string& path,
                                                                             const std::function<Answer()>& later,
                                                                             const Post& post) {
  auto read = std::make_unique<Read>();
  const Result opened = Open(path, *read);
  if (opened != kRead) return opened;
  if (reads_.empty() && read->size < kReadAtOnceBytes) {
    ReadFile(*read);
    return Finish(*read);
  }
  read->answer = later();
  if (!read->answer) {
    // The caller cannot wait after all: read now, after the files asked for before.
    FinishReadsNow();
    ReadFile(*read);
    return Finish(*read);
  }
  read->post = post;
  reads_.push_back(std::move(read));
  StartRead();
  return std::nullopt;
}

void CContactCSVImport::StartRead() {
  // Each leaves the queue before it is told: a callback of the telling may ask for more.
  while (!reading_ && !reads_.empty() && reads_.front()->build) {
    std::unique_ptr<Read> waiting = std::move(reads_.front());
    reads_.pop_front();
    const Result result = Build();
    AnswerBuilt(std::move(waiting->answer), result);
  }
  if (reading_ || reads_.empty()) return;
  Read* read = reads_.front().get();
  AddRef();  // the worker's: the import stays until its read is told (OnReadDone)
  reading_ = true;
  const uint64_t number = ++readsStarted_;
  try {
    worker_ = std::thread([this, read, number] {
      ReadFile(*read);
      // The caller's way when it gave one: a caller waiting for its callback hears of the
      // read as soon as it is in, not once its callback is answered.
      if (read->post) {
        read->post([this, number] { OnReadDone(number); });
        return;
      }
      CAPIProviderManager::GetInstance().GetScheduler().AddEventIn([this, number] { OnReadDone(number); },
                                                                   std::chrono::milliseconds(0), 0, u"CSV import read");
    });
  } catch (const std::system_error& e) {
    Log(Concat(u"CSV import: no worker for ", read->path, u", read here: ", e.what()));
    ReadFile(*read);
    OnReadDone(number);
  }
}

void CContactCSVImport::OnReadDone(uint64_t number) {
  // Told already when a caller that could not wait asked for a file meanwhile, which joined
  // this read's worker: a worker running now reads a later file, and its own done tells it.
  if (reading_ && number == readsStarted_) {
    if (worker_.joinable()) worker_.join();
    reading_ = false;
    std::unique_ptr<Read> read = std::move(reads_.front());
    reads_.pop_front();
    const Result result = Finish(*read);
    if (read->answer) read->answer(result);
  }
  StartRead();
  Release();  // last: it may destroy the import
}

void CContactCSVImport::FinishReadsNow() {
  // Each read leaves the queue before it is told: a callback of the telling may ask for more.
  if (reading_) {
    if (worker_.joinable()) worker_.join();
    reading_ = false;
    std::unique_ptr<Read> read = std::move(reads_.front());
    reads_.pop_front();
    const Result result = Finish(*read);
    if (read->answer) read->answer(result);
  }
  while (!reads_.empty()) {
    std::unique_ptr<Read> read = std::move(reads_.front());
    reads_.pop_front();
    if (read->build) {
      const Result result = Build();
      AnswerBuilt(std::move(read->answer), result);
      continue;
    }
    ReadFile(*read);
    const Result result = Finish(*read);
    if (read->answer) read->answer(result);
  }
}

void CContactCSVImport::AnswerBuilt(Answer answer, Result result) {
  if (!answer) return;
  if (!xService_ || whole_) {
    answer(result);
    return;
  }
  built_ = std::move(answer);
  builtResult_ = result;
}

void CContactCSVImport::TellBuilt() {
  if (!built_) return;
  // Off the import before it is told: the telling may run requests that build again.
  const Answer answer = std::move(built_);
  built_ = nullptr;
  answer(builtResult_);
}

void CContactCSVImport::OnStatusChanged(int32_t status) {
  // Told inside the source's last batch: every row of it is in the list now.
  whole_ = status != XContact::kConnecting;
  CContactService::OnStatusChanged(status);
}

void CContactCSVImport::OnStatusHandled(int32_t status) {
  // The end's own handling: a "connecting" reported before it may be handled after the end
  // was reported, and "state" then still read the build as running.
  if (whole_ && status != XContact::kConnecting) TellBuilt();
}

void CContactCSVImport::DetachSource() {
  // A caller still waiting for the list that goes: what it holds now is all it gets.
  TellBuilt();
  if (!xService_) return;
  int32_t listed = 0;
  // Off the manager as well: a source left there would keep its contacts in the list
  // beside those of the next one.
  if (XContact::Manager* manager = contacts_.GetManager()) {
    manager->GetCount(&listed);
    manager->RemoveService(xService_);
  }
  xService_->Unsubscribe(&contacts_);
  xService_->SetUserData(nullptr);
  XContact::Service* source = xService_;
  xService_ = nullptr;
  // A large one is let go in a turn of its own, behind the requests that came meanwhile:
  // freeing a million contacts and their cells held the application thread another 30 ms. A
  // job dropped unrun (the program's end) leaves it to the process's end.
  if (listed < kReleaseLaterContacts ||
      CAPIProviderManager::GetInstance().GetScheduler().AddEventIn([source] { source->Release(); },
                                                                   std::chrono::milliseconds(0), 0,
                                                                   u"CSV import source release") == 0)
    source->Release();
}

CContactCSVImport::Result CContactCSVImport::ProcessData() {
  // From every row of the files asked for before, as their callers asked.
  FinishReadsNow();
  return Build();
}

std::optional<CContactCSVImport::Result> CContactCSVImport::ProcessDataLater(const std::function<Answer()>& later) {
  // Built once the reads before it are in (from half a file otherwise): at once when none is.
  auto waiting = std::make_unique<Read>();
  waiting->build = true;
  waiting->answer = later();
  if (!waiting->answer) return ProcessData();
  reads_.push_back(std::move(waiting));
  StartRead();
  return std::nullopt;
}

CContactCSVImport::Result CContactCSVImport::Build() {
  DetachSource();
  // The source builds on a thread of its own and fills the list as it goes: a large file
  // kept the phone from answering for as long as the build took.
  {
    std::lock_guard<std::mutex> lock(importerLock_);
    if (!importer_ || importer_->CreateService(&xService_) != 0 || !xService_) return kRead;
  }
  whole_ = false;
  // At once, not from the source's report: a client that reads "state" right after the
  // call sees the import running, not the end of the one before.
  SetState(ECONTACT_SERVICE_STATE_CONNECTING);
  xService_->SetUserData(static_cast<CContactService*>(this));
  if (XContact::Manager* manager = contacts_.GetManager()) manager->AddService(xService_, 0);
  xService_->Subscribe(&contacts_);
  if (stopped_) return kStopped;
  return refusedCount_ > 0 ? kRefused : kRead;
}

int32_t CContactCSVImport::ErrorWhenReady() const {
  return refusedCount_ > 0 ? ECONTACT_SERVICE_ERROR_INVALID_PARAMETERS : ECONTACT_SERVICE_ERROR_NONE;
}

uint32_t CContactCSVImport::GetColumnCount() {
  std::lock_guard<std::mutex> lock(importerLock_);
  uint32_t count = 0;
  if (importer_) importer_->GetColumnCount(&count);
  return count;
}

std::u16string CContactCSVImport::GetColumnName(uint32_t index) {
  std::lock_guard<std::mutex> lock(importerLock_);
  XContact::XString text;
  if (!importer_ || importer_->GetColumnName(index, &text) != 0) return {};
  return text.ToU16String();
}

bool CContactCSVImport::SetColumnType(uint32_t index, int32_t property) {
  std::lock_guard<std::mutex> lock(importerLock_);
  return importer_ && importer_->SetColumnProperty(index, property) == 0;
}

void CContactCSVImport::AddScriptReference() {
  if (scriptReference_) return;
  AddRef();
  scriptReference_ = true;
}

void CContactCSVImport::KeepFor(IAPIProviderBase* consumer) {
  if (!consumer || !scriptReference_) return;
  // Looked up again at the end: the import may be gone by then, and another made at its address.
  const uint64_t identity = GetIdentity(), serial = serial_;
  consumer->KeepUntilEnd(identity, [identity, serial] {
    auto* import = dynamic_cast<CContactCSVImport*>(CAPIProviderManager::GetInstance().FindLiveObject(identity));
    if (import && import->serial_ == serial) import->ReleaseScriptReference();
  });
}

void CContactCSVImport::ReleaseScriptReference() {
  // A second "release" must not free an object that somebody else still holds, nor one
  // already gone.
  if (!scriptReference_) return;
  scriptReference_ = false;
  Release();
}

namespace {

using I = CContactCSVImport;
using Method = CMethod<I>;

const I::Refusal* RefusalAt(I& i, int64_t index) {
  return index >= 0 && index < UINT32_MAX ? i.GetRefusal(static_cast<uint32_t>(index)) : nullptr;
}

CVariant CharText(char c) { return CVariant(std::u16string(1, static_cast<char16_t>(static_cast<int16_t>(c)))); }

// The import's later answer to the running request: empty when it must be answered now.
std::function<I::Answer()> LaterOf(TAPIMethodContext& ctx) {
  return [&ctx] {
    TAPIMethodContext::LaterAnswer answer = ctx.AnswerLater();
    if (!answer) return I::Answer();
    return I::Answer([answer](I::Result result) { answer(CVariant(static_cast<int>(result))); });
  };
}

}  // namespace

CAPIClass* GetContactCSVImportClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    GetContactServiceBaseClass(c.get());
    c->AddProperty(u"separator", NewReadOnlyAccessor<I>([](I& i) { return CharText(i.GetSeparator()); }));
    c->AddProperty(u"quote", NewReadOnlyAccessor<I>([](I& i) { return CharText(i.GetQuote()); }));
    c->AddProperty(u"filename", NewReadOnlyAccessor<I>([](I& i) { return CVariant(i.GetFileName()); }));
    c->AddProperty(u"columnCount", NewReadOnlyAccessor<I>([](I& i) { return CVariant::FromSize(i.GetColumnCount()); }));
    c->AddProperty(u"converter",
                   NewReadOnlyAccessor<I>([](I& i) { return CVariant::ScriptHandle(i.GetConverter().GetIdentity()); }));
    c->AddProperty(u"contacts",
                   NewReadOnlyAccessor<I>([](I& i) { return CVariant::ScriptHandle(i.GetContacts().GetIdentity()); }));
    c->AddMethod(u"analyzeFile", new Method([](I& i, TAPIMethodContext& ctx) {
                   if (!ctx.CheckArgumentsOrFail(1, {CVariant::STRING})) return;
                   if (!ctx.CanAnswerLater()) {
                     ctx.result = CVariant(static_cast<int>(i.AnalyzeFile(ctx.arguments[0].GetText())));
                     return;
                   }
                   // A large file is read while the application thread serves the others.
                   const std::optional<I::Result> now =
                       i.AnalyzeFileLater(ctx.arguments[0].GetText(), LaterOf(ctx), ctx.LaterJobs());
                   if (now) ctx.result = CVariant(static_cast<int>(*now));
                 }));
    c->AddMethod(u"processData", new Method([](I& i, TAPIMethodContext& ctx) {
                   if (!ctx.CanAnswerLater()) {
                     ctx.result = CVariant(static_cast<int>(i.ProcessData()));
                     return;
                   }
                   // After the files being read, as "analyzeFile" is, without holding the others.
                   const std::optional<I::Result> now = i.ProcessDataLater(LaterOf(ctx));
                   if (now) ctx.result = CVariant(static_cast<int>(*now));
                 }));
    c->AddMethod(u"release", new Method([](I& i, TAPIMethodContext& ctx) {
                   ctx.result = CVariant(0);
                   // Given back now: the connection's end has nothing left to give back.
                   if (ctx.provider) ctx.provider->ForgetKept(i.GetIdentity());
                   i.ReleaseScriptReference();  // last: it may destroy i
                 }));
    c->AddMethod(u"columnNameAt", new Method([](I& i, TAPIMethodContext& ctx) {
                   if (!ctx.CheckArgumentsOrFail(1, {CVariant::LONG})) return;
                   ctx.result = CVariant(i.GetColumnName(ctx.IndexArgument(0)));
                 }), {IndexAt(0)});
    c->AddMethod(u"setColumnType", new Method([](I& i, TAPIMethodContext& ctx) {
                   int32_t type = 0;
                   if (!ctx.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::LONG}) || !ctx.IntegerArgument(1, type))
                     return;
                   const bool set = i.SetColumnType(ctx.IndexArgument(0), type);
                   ctx.result = CVariant(set ? I::kRead : I::kNotAColumn);
                 }), {IndexAt(0), IntegerAt<int32_t>(1)});
    c->AddProperty(u"refusedCount",
                   NewReadOnlyAccessor<I>([](I& i) { return CVariant::FromSize(i.GetRefusedCount()); }));
    // The kept refusals by index: file, line (from 1) and reason; empty past them.
    c->AddMethod(u"refusedFileAt", new Method([](I& i, TAPIMethodContext& ctx) {
                   if (!ctx.CheckArgumentsOrFail(1, {CVariant::LONG})) return;
                   const I::Refusal* r = RefusalAt(i, ctx.arguments[0].GetNumber());
                   ctx.result = r ? CVariant(r->file) : CVariant(std::u16string());
                 }), {IndexAt(0)});
    c->AddMethod(u"refusedLineAt", new Method([](I& i, TAPIMethodContext& ctx) {
                   if (!ctx.CheckArgumentsOrFail(1, {CVariant::LONG})) return;
                   const I::Refusal* r = RefusalAt(i, ctx.arguments[0].GetNumber());
                   ctx.result = CVariant::FromLong(r ? r->line : 0);
                 }), {IndexAt(0)});
    c->AddMethod(u"refusedReasonAt", new Method([](I& i, TAPIMethodContext& ctx) {
                   if (!ctx.CheckArgumentsOrFail(1, {CVariant::LONG})) return;
                   const I::Refusal* r = RefusalAt(i, ctx.arguments[0].GetNumber());
                   ctx.result = r ? CVariant(r->reason) : CVariant(std::u16string());
                 }), {IndexAt(0)});
    AddCommonMethods<I>(c.get());
    return c;
  }();
  return descriptor.get();
}
