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

bool IsLineBreak(signed char c) { return c == '\n' || c == '\r'; }

std::u16string RowId(uint32_t row) { return XCommonImp::IntToU16String(static_cast<int32_t>(row + 1)); }

}  // namespace

CommaSep::CommaSep(int32_t flags, char separator, char quote)
    : quote_(quote), separator_(separator), serviceFlags_(flags) {
  scanner_.Init([this](signed char c) { StateField(c); });
}

XError CommaSep::Parse(const char* bytes, uint32_t length) {
  scanner_.Feed(bytes, length);
  return XErrorCode::kOk;
}

void CommaSep::StoreField(const char* bytes, size_t length) {
  cells_.push_back(Cell{row_ << 8 | (column_ & 0xff), XCommonImp::FromUTF8(bytes, length)});
  ++column_;
}

void CommaSep::FinishField() {
  scanner_.FlushToken([this](const char* bytes, size_t length) { StoreField(bytes, length); });
}

void CommaSep::StateField(signed char c) {
  if (IsLineBreak(c)) {
    FinishField();
    if (firstRowColumns_ == 0) firstRowColumns_ = column_;
    column_ = 0;
    ++row_;
    scanner_.SetState(this, &CommaSep::StateLineBreak);
  } else if (c == quote_) {
    scanner_.SetState(this, &CommaSep::StateQuoteOpened);
  } else if (c == separator_) {
    FinishField();
  } else {
    scanner_.PushChar(c);
  }
}

void CommaSep::StateLineBreak(signed char c) {
  if (IsLineBreak(c)) return;  // a run of CR and LF ends one row only
  scanner_.SetState(this, &CommaSep::StateField);
  StateField(c);
}

void CommaSep::StateQuoteOpened(signed char c) {
  scanner_.PushChar(c);
  scanner_.SetState(this, &CommaSep::StateQuoted);
}

void CommaSep::StateQuoted(signed char c) {
  if (c == quote_) {
    scanner_.SetState(this, &CommaSep::StateField);
  } else {
    scanner_.PushChar(c);
  }
}

template <class Finish>
void CommaSep::BuildRows(Finish finish) {
  auto builder = std::make_unique<XContact::Builder>();
  std::u16string id = RowId(0);
  builder->SetId(id.data(), static_cast<uint32_t>(id.size()));
  uint32_t previous = 0;
  for (const Cell& cell : cells_) {
    const uint32_t row = cell.key >> 8;
    if (row != previous) {
      finish(*builder);
      builder = std::make_unique<XContact::Builder>();
      id = RowId(row);
      builder->SetId(id.data(), static_cast<uint32_t>(id.size()));
      previous = row;
    }
    builder->SetProperty(columnMap_[cell.key & 0xff], cell.text.data(), static_cast<uint32_t>(cell.text.size()));
  }
  finish(*builder);
}

XError CommaSep::Import(XContact::Handler* handler) {
  if (!handler) {
    XLOG_ERROR("Invalid handler");
    return XErrorCode::kInvalidArgument;
  }
  BuildRows([handler](XContact::Builder& b) { b.Build(nullptr, handler); });
  return XErrorCode::kOk;
}

XError CommaSep::CreateService(XContact::Service** rpService) {
  auto* source = new InPlace(serviceFlags_, kImportCapabilities);
  source->Start("XContactImp::CommaSep thread");
  // Every row goes into the map, so a lookup finds it; only those with a name and a phone
  // reach the current set, as a continuous search of the source would report them.
  BuildRows([source](XContact::Builder& b) {
    b.AddTo(source);
    b.Build(source, source);
  });
  source->OnSearchComplete(nullptr);
  source->SetError(0);
  if (!rpService || *rpService) {
    XLOG_ERROR("rpTarget should point to an empty pointer");
    source->Release();
    return XErrorCode::kInvalidArgument;
  }
  *rpService = source;  // the creation reference passes to the caller
  return XErrorCode::kOk;
}

XError CommaSep::GetColumnCount(uint32_t* count) {
  if (count) *count = firstRowColumns_;
  return XErrorCode::kOk;
}

bool CommaSep::IsFirstRowCell(uint32_t index) const { return index < cells_.size() && cells_[index].key < 256; }

XError CommaSep::GetColumnName(uint32_t index, XContact::XString* name) {
  if (!IsFirstRowCell(index)) {
    XLOG_WARNING("Invalid column index");
    return XErrorCode::kInvalidArgument;
  }
  if (name) *name = XContact::XString{cells_[index].text.data(), static_cast<uint32_t>(cells_[index].text.size())};
  return XErrorCode::kOk;
}

XError CommaSep::SetColumnProperty(uint32_t index, int32_t property) {
  if (!IsFirstRowCell(index)) {
    XLOG_WARNING("Invalid column index");
    return XErrorCode::kInvalidArgument;
  }
  columnMap_[index & 0xff] = property;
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
