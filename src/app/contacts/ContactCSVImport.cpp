// The CSV contact import; see ContactCSVImport.h.
#include "app/contacts/ContactCSVImport.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "app/contacts/ContactsPhone.h"
#include "app/framework/APIClass.h"
#include "app/framework/AppLog.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/TextConvert.h"
#include "xservice/contact/Importer.h"
#include "xservice/contact/Manager.h"

namespace {

constexpr size_t kBlock = 4096;
enum : int { kRead = 0, kNotAColumn = 1, kNoFile = 5 };

}  // namespace

CContactCSVImport::CContactCSVImport(CPhone* phone)
    : CContactService(phone, GetContactCSVImportClass(APITypeKey<CContactCSVImport>()), nullptr, nullptr),
      contacts_(GetContactEventHandler(phone)) {
  CContactService::Reset();
  name = CPropertyString(u"CSV-imported Contact Service");
  type.SetValue(ECONTACT_SERVICE_CSV);
  canSubscribePresence = false;
}

CContactCSVImport::~CContactCSVImport() {
  // The view counts no references: it must be off the source and its manager before it goes.
  contacts_.SetClosing();
  DetachSource();
  if (importer_) importer_->Release();
}

void CContactCSVImport::Initialize(char separator, char quote) {
  if (importer_) return;
  separator_ = separator;
  quote_ = quote;
  XContact::CreateCommaSep(0, separator, quote, &importer_);
}

void CContactCSVImport::Feed(const char* bytes, size_t count, bool last) {
  if (!importer_) return;
  if (!converter_.IsConverterOpen()) {
    importer_->Parse(bytes, static_cast<uint32_t>(count));
    return;
  }
  // One converter state across the blocks: a character whose bytes straddle two blocks
  // would otherwise be lost or turned into a replacement.
  const std::string text = U16ToUTF8(converter_.ToUTF16Stream(bytes, count, last));
  importer_->Parse(text.data(), static_cast<uint32_t>(text.size()));
}

int CContactCSVImport::AnalyzeFile(const std::u16string& path) {
  const std::filesystem::path file(U16ToUTF8CString(path));
  std::error_code error;
  const bool exists = std::filesystem::exists(file, error);
  if (error || !exists) return kNoFile;
  std::ifstream in(file, std::ios::binary);
  if (!in) return kNoFile;
  converter_.ResetStream();
  char block[kBlock];
  for (;;) {
    in.read(block, kBlock);
    const size_t got = static_cast<size_t>(in.gcount());
    const bool last = got < kBlock;
    Feed(block, got, last);
    if (last) break;
  }
  if (importer_) importer_->Parse("\n", 1);  // ends the last line also when the file does not
  fileName_ = path;
  return kRead;
}

void CContactCSVImport::DetachSource() {
  if (!xService_) return;
  // Off the manager as well: a source left there would keep its contacts in the list
  // beside those of the next one.
  if (XContact::Manager* manager = contacts_.GetManager()) manager->RemoveService(xService_);
  xService_->Unsubscribe(&contacts_);
  xService_->Release();
  xService_ = nullptr;
}

void CContactCSVImport::ProcessData() {
  DetachSource();
  if (!importer_ || importer_->CreateService(&xService_) != 0 || !xService_) return;
  xService_->SetUserData(static_cast<CContactService*>(this));
  if (XContact::Manager* manager = contacts_.GetManager()) manager->AddService(xService_, 0);
  xService_->Subscribe(&contacts_);
}

uint32_t CContactCSVImport::GetColumnCount() {
  uint32_t count = 0;
  if (importer_) importer_->GetColumnCount(&count);
  return count;
}

std::u16string CContactCSVImport::GetColumnName(uint32_t index) {
  XContact::XString text;
  if (!importer_ || importer_->GetColumnName(index, &text) != 0) return {};
  return text.ToU16String();
}

bool CContactCSVImport::SetColumnType(uint32_t index, int32_t property) {
  return importer_ && importer_->SetColumnProperty(index, property) == 0;
}

void CContactCSVImport::AddScriptReference() {
  if (scriptReference_) return;
  AddRef();
  scriptReference_ = true;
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

CVariant CharText(char c) { return CVariant(std::u16string(1, static_cast<char16_t>(static_cast<int16_t>(c)))); }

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
                   ctx.result = CVariant(i.AnalyzeFile(ctx.arguments[0].GetText()));
                 }));
    c->AddMethod(u"processData", new Method([](I& i, TAPIMethodContext& ctx) {
                   i.ProcessData();
                   ctx.result = CVariant(0);
                 }));
    c->AddMethod(u"release", new Method([](I& i, TAPIMethodContext& ctx) {
                   ctx.result = CVariant(0);
                   i.ReleaseScriptReference();  // last: it may destroy i
                 }));
    c->AddMethod(u"columnNameAt", new Method([](I& i, TAPIMethodContext& ctx) {
                   if (!ctx.CheckArgumentsOrFail(1, {CVariant::LONG})) return;
                   ctx.result = CVariant(i.GetColumnName(static_cast<uint32_t>(ctx.arguments[0].GetNumber())));
                 }));
    c->AddMethod(u"setColumnType", new Method([](I& i, TAPIMethodContext& ctx) {
                   if (!ctx.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::LONG})) return;
                   const bool set = i.SetColumnType(static_cast<uint32_t>(ctx.arguments[0].GetNumber()),
                                                    static_cast<int32_t>(ctx.arguments[1].GetNumber()));
                   ctx.result = CVariant(set ? kRead : kNotAColumn);
                 }));
    AddCommonMethods<I>(c.get());
    return c;
  }();
  return descriptor.get();
}
