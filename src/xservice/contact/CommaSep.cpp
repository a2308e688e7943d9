// The CSV importer; see CommaSep.h.
#include "xservice/contact/CommaSep.h"

#include <memory>

#include "xservice/common/Log.h"
#include "xservice/common/Text.h"
#include "xservice/contact/Builder.h"
#include "xservice/contact/CommaSepSource.h"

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

CommaSep::~CommaSep() = default;

XError CommaSep::Parse(const char* bytes, uint32_t length) {
  if (records_.Feed(bytes, length)) return XErrorCode::kOk;
  NoteStop();
  return XErrorCode::kFailed;
}

void CommaSep::NoteStop() {
  if (stopNoted_) return;
  stopNoted_ = true;
  const uint32_t at = refusalCount_;
  OnRefusal(records_.StopLine(), records_.StopReason());
  if (at >= kKeptRefusals)
    lateStops_.emplace_back(at, Refusal{records_.StopLine(), XCommonImp::FromUTF8(records_.StopReason().data(),
                                                                                   records_.StopReason().size())});
}

XError CommaSep::EndInput() {
  records_.EndInput();
  const bool stopped = !records_.StopReason().empty();
  if (stopped) NoteStop();
  stopNoted_ = false;
  return stopped ? XErrorCode::kFailed : XErrorCode::kOk;
}

void CommaSep::OnRefusal(uint32_t line, const std::string& reason) {
  ++refusalCount_;
  if (refusals_.size() < kKeptRefusals)
    refusals_.push_back(Refusal{line, XCommonImp::FromUTF8(reason.data(), reason.size())});
}

void CommaSep::OnRecord(uint32_t line, const CsvRecords::Fields& fields) {
  if (cells_->Records() == 0) {
    // The record that names the columns is no contact.
    for (std::string_view f : fields) columns_.push_back(FromUTF8(f));
  } else if (rows_ == kMaxRows) {
    records_.Stop(line, "more than " + std::to_string(kMaxRows) + " rows");
    return;
  } else {
    ++rows_;
  }
  WritableCells().Add(fields);
}

CsvCells& CommaSep::WritableCells() {
  // A source and its contacts read the cells they were made from for as long as they live:
  // what is read later goes into a copy, for the next source.
  if (cells_.use_count() > 1) cells_ = std::make_shared<CsvCells>(*cells_);
  return *cells_;
}

XError CommaSep::BuildRows(XContact::Handler* handler) {
  if (!handler) return XErrorCode::kInvalidArgument;
  CsvRecords::Fields fields;
  for (size_t i = 1; i < cells_->Records(); ++i) {
    cells_->Record(i, &fields);
    XContact::Builder builder;
    CsvTable::BuildFields(builder, static_cast<uint32_t>(i + 1), fields, columnMap_, CsvTable::kEverything);
    builder.Build(nullptr, handler);
  }
  return XErrorCode::kOk;
}

XError CommaSep::CreateService(XContact::Service** rpService) {
  if (!rpService || *rpService) {
    XLOG_ERROR("rpTarget should point to an empty pointer");
    return XErrorCode::kInvalidArgument;
  }
  auto* source = new CommaSepSource(serviceFlags_, kImportCapabilities, cells_, columnMap_);
  source->StartBuilding("XContactImp::CommaSep thread");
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
  const Refusal* found = index < refusals_.size() ? &refusals_[index] : nullptr;
  for (const auto& [at, stop] : lateStops_)
    if (!found && at == index) found = &stop;
  if (!found) return XErrorCode::kInvalidArgument;
  if (line) *line = found->line;
  if (reason) *reason = XContact::XString{found->reason.data(), static_cast<uint32_t>(found->reason.size())};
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
