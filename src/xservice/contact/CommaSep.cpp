// The CSV importer; see CommaSep.h.
#include "xservice/contact/CommaSep.h"

#include <memory>

#include "xservice/common/Log.h"
#include "xservice/common/Text.h"
#include "xservice/contact/Builder.h"
#include "xservice/contact/InPlace.h"

namespace XContactImp {

namespace {

constexpr int32_t kImportCapabilities = 33;  // search, middle name

std::u16string FromUTF8(std::string_view s) { return XCommonImp::FromUTF8(s.data(), s.size()); }

}  // namespace

CommaSep::CommaSep(int32_t flags, char separator, char quote)
    : serviceFlags_(flags),
      records_(
          separator, quote, [this](uint32_t line, const CsvRecords::Fields& f) { OnRecord(line, f); },
          [this](uint32_t line, const std::string& reason) { OnRefusal(line, reason); }) {}

CommaSep::~CommaSep() {
  if (handler_) handler_->Release();
  if (source_) source_->Release();
}

XError CommaSep::Parse(const char* bytes, uint32_t length) {
  if (records_.Feed(bytes, length)) return XErrorCode::kOk;
  NoteStop();
  return XErrorCode::kFailed;
}

void CommaSep::NoteStop() {
  if (stopNoted_) return;
  stopNoted_ = true;
  OnRefusal(records_.StopLine(), records_.StopReason());
}

XError CommaSep::EndInput() {
  records_.EndInput();
  const bool stopped = !records_.StopReason().empty();
  if (stopped) NoteStop();
  stopNoted_ = false;
  return stopped ? XErrorCode::kFailed : XErrorCode::kOk;
}

void CommaSep::OnRefusal(uint32_t line, const std::string& reason) {
  if (isBuilding_) return;  // the reading pass told these already
  ++refusalCount_;
  if (refusals_.size() < kKeptRefusals)
    refusals_.push_back(Refusal{line, XCommonImp::FromUTF8(reason.data(), reason.size())});
}

void CommaSep::OnRecord(uint32_t line, const CsvRecords::Fields& fields) {
  Pass& pass = isBuilding_ ? building_ : reading_;
  ++pass.records;
  if (!pass.named) {
    // The record that names the columns is no contact.
    pass.named = true;
    if (!isBuilding_) {
      for (std::string_view f : fields) columns_.push_back(FromUTF8(f));
    }
    return;
  }
  if (pass.rows == kMaxRows) {
    records_.Stop(line, "more than " + std::to_string(kMaxRows) + " rows");
    return;
  }
  ++pass.rows;
  if (isBuilding_) BuildRow(pass.records, fields);
}

void CommaSep::BuildRow(uint32_t id, const CsvRecords::Fields& fields) {
  XContact::Builder builder;
  const std::u16string idText = XCommonImp::IntToU16String(static_cast<int32_t>(id));
  builder.SetId(idText.data(), static_cast<uint32_t>(idText.size()));
  for (size_t i = 0; i < fields.size(); ++i) {
    // Unmapped columns and empty cells carry nothing: not handed to the builder at all.
    if (columnMap_[i] == XContact::kPropertyUnknown || fields[i].empty()) continue;
    const std::u16string text = FromUTF8(fields[i]);
    builder.SetProperty(columnMap_[i], text.data(), static_cast<uint32_t>(text.size()));
  }
  if (handler_) {
    builder.Build(nullptr, handler_);
  } else {
    // Every row goes into the map, so a lookup finds it; only those with a name and a phone
    // reach the current set, as a continuous search of the source would report them.
    builder.AddTo(source_);
    builder.Build(source_, source_);
  }
}

XError CommaSep::StartRows(XContact::Handler* handler) {
  EndBuilding();
  isBuilding_ = true;
  building_ = Pass{};
  if (handler) {
    handler->AddRef();
    handler_ = handler;
  } else {
    source_ = new InPlace(serviceFlags_, kImportCapabilities);
    source_->Start("XContactImp::CommaSep thread");
  }
  return XErrorCode::kOk;
}

void CommaSep::EndBuilding() {
  if (handler_) handler_->Release();
  handler_ = nullptr;
  if (source_) source_->Release();
  source_ = nullptr;
  isBuilding_ = false;
}

XError CommaSep::CreateService(XContact::Service** rpService) {
  if (!rpService || *rpService) {
    XLOG_ERROR("rpTarget should point to an empty pointer");
    return XErrorCode::kInvalidArgument;
  }
  InPlace* source = source_;
  source_ = nullptr;
  EndBuilding();
  if (!source) {
    source = new InPlace(serviceFlags_, kImportCapabilities);
    source->Start("XContactImp::CommaSep thread");
  }
  source->OnSearchComplete(nullptr);
  source->SetError(0);
  *rpService = source;  // the creation reference passes to the caller
  return XErrorCode::kOk;
}

XError CommaSep::GetColumnCount(uint32_t* count) {
  if (count) *count = static_cast<uint32_t>(columns_.size());
  return XErrorCode::kOk;
}

XError CommaSep::GetColumnName(uint32_t index, XContact::XString* name) {
  if (index >= columns_.size()) {
    XLOG_WARNING("Invalid column index");
    return XErrorCode::kInvalidArgument;
  }
  if (name) *name = XContact::XString{columns_[index].data(), static_cast<uint32_t>(columns_[index].size())};
  return XErrorCode::kOk;
}

XError CommaSep::SetColumnProperty(uint32_t index, int32_t property) {
  if (index >= columns_.size()) {
    XLOG_WARNING("Invalid column index");
    return XErrorCode::kInvalidArgument;
  }
  columnMap_[index] = property;
  return XErrorCode::kOk;
}

XError CommaSep::GetRefusalCount(uint32_t* count) {
  if (count) *count = refusalCount_;
  return XErrorCode::kOk;
}

XError CommaSep::GetRefusal(uint32_t index, uint32_t* line, XContact::XString* reason) {
  if (index >= refusals_.size()) return XErrorCode::kInvalidArgument;
  if (line) *line = refusals_[index].line;
  if (reason)
    *reason = XContact::XString{refusals_[index].reason.data(), static_cast<uint32_t>(refusals_[index].reason.size())};
  return XErrorCode::kOk;
}

}  // namespace XContactImp

XError XContact::CreateCommaSep(int32_t flags, char separator, char quote, Importer** rpTarget) {
  if (!rpTarget || *rpTarget) {
    XLOG_ERROR("rpTarget should point to an empty pointer");
    return XErrorCode::kInvalidArgument;
  }
  *rpTarget = new XContactImp::CommaSep(flags, separator, quote);
  return XErrorCode::kOk;
}
