// The CSV record reader; see CsvRecords.h.
#include "xservice/contact/CsvRecords.h"

#include <utility>

namespace XContactImp {

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    unsigned lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < (k == 1 ? lo : 0x80u) || c > (k == 1 ? hi : 0xBFu)) return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

CsvRecords::CsvRecords(char separator, char quote, RecordCallback onRecord, RefusalCallback onRefusal)
    : separator_(separator), quote_(quote), onRecord_(std::move(onRecord)), onRefusal_(std::move(onRefusal)) {}

bool CsvRecords::Feed(const char* bytes, size_t length) {
  if (ended_) {
    ended_ = false;
    stopReason_.clear();
    stopLine_ = 0;
  }
  for (size_t i = 0; i < length && stopReason_.empty(); ++i) {
    const char c = bytes[i];
    if (atInputStart_) {
      if (c == kBom[bomMatched_]) {
        if (++bomMatched_ == 3) atInputStart_ = false;  // dropped: it is no part of the first field
        continue;
      }
      atInputStart_ = false;
      for (size_t k = 0; k < bomMatched_; ++k) Step(kBom[k]);
    }
    Step(c);
    Drain();
  }
  return stopReason_.empty();
}

void CsvRecords::Drain() {
  while (againAt_ < again_.size() && stopReason_.empty()) Step(again_[againAt_++]);
  again_.clear();
  againAt_ = 0;
}

void CsvRecords::Step(char c) {
  const bool lineBreak = IsBreak(c);
  const bool newLine = lineBreak && !(c == '\n' && afterCR_);
  afterCR_ = c == '\r';
  if (state_ == State::kSkipLine) {
    if (lineBreak) state_ = State::kFieldStart;
    if (newLine) ++line_;
    return;
  }
  if (raw_.empty()) recordLine_ = line_;
  raw_.push_back(c);
  rewound_ = false;
  switch (state_) {
    case State::kSkipLine: break;
    case State::kFieldStart:
    case State::kUnquoted:
      if (c == quote_ && state_ == State::kFieldStart) {
        state_ = State::kQuoted;
      } else if (c == separator_) {
        if (EndField()) state_ = State::kFieldStart;
      } else if (lineBreak) {
        if (EndField()) EndRecord();
      } else {
        fieldBytes_.push_back(c);  // a quote inside an unquoted field is kept as it is
        state_ = State::kUnquoted;
      }
      break;
    case State::kQuoted:
      if (c == quote_) {
        state_ = State::kQuoteInQuoted;
      } else {
        if (lineBreak && firstBreak_ == std::string::npos) firstBreak_ = raw_.size() - 1;
        fieldBytes_.push_back(c);
      }
      break;
    case State::kQuoteInQuoted:
      if (c == quote_) {
        fieldBytes_.push_back(c);  // a doubled quote is one quote
        state_ = State::kQuoted;
      } else if (c == separator_) {
        if (EndField()) state_ = State::kFieldStart;
      } else if (lineBreak) {
        if (EndField()) EndRecord();
      } else {
        Refuse("text after a closing quote");
      }
      break;
  }
  if (newLine && !rewound_) ++line_;
  if (raw_.size() > kMaxRecordBytes) {
    if (firstBreak_ != std::string::npos) {
      Refuse("unclosed quote");  // a quote that ran on over many lines
    } else {
      Stop(recordLine_, "a line longer than 1 MiB");
    }
  }
}

bool CsvRecords::EndField() {
  const size_t start = ends_.empty() ? 0 : ends_.back();
  if (!IsUTF8(std::string_view(fieldBytes_).substr(start))) {
    Refuse("invalid UTF-8 in field " + std::to_string(ends_.size() + 1));
    return false;
  }
  if (ends_.size() == kMaxFields) {
    Refuse("more than " + std::to_string(kMaxFields) + " fields");
    return false;
  }
  ends_.push_back(fieldBytes_.size());
  return true;
}

void CsvRecords::EndRecord() {
  const bool blank = ends_.size() == 1 && ends_[0] == 0;
  if (!blank) {
    Fields fields;
    fields.reserve(ends_.size());
    size_t start = 0;
    for (size_t end : ends_) {
      fields.emplace_back(fieldBytes_.data() + start, end - start);
      start = end;
    }
    onRecord_(recordLine_, fields);
  }
  ResetRecord();
  if (stopReason_.empty()) state_ = State::kFieldStart;
}

void CsvRecords::ResetRecord() {
  raw_.clear();
  firstBreak_ = std::string::npos;
  fieldBytes_.clear();
  ends_.clear();
}

void CsvRecords::Refuse(const std::string& reason) {
  onRefusal_(recordLine_, reason);
  if (firstBreak_ == std::string::npos) {
    // All on one line: the rest of it is skipped, unless the refusing byte ended it.
    const bool endedLine = !raw_.empty() && IsBreak(raw_.back()) && state_ != State::kQuoted;
    ResetRecord();
    state_ = endedLine ? State::kFieldStart : State::kSkipLine;
    return;
  }
  // The record took in further lines inside a quote: they are read again as records of
  // their own, from the line after the one refused, before anything not read yet.
  std::string again = raw_.substr(firstBreak_ + 1);
  again.append(again_, againAt_, std::string::npos);
  again_ = std::move(again);
  againAt_ = 0;
  afterCR_ = raw_[firstBreak_] == '\r';
  line_ = recordLine_ + 1;
  rewound_ = true;
  ResetRecord();
  state_ = State::kFieldStart;
}

void CsvRecords::Stop(uint32_t line, std::string reason) {
  if (!stopReason_.empty()) return;
  stopLine_ = line;
  stopReason_ = std::move(reason);
  ResetRecord();
  again_.clear();
  againAt_ = 0;
  state_ = State::kSkipLine;
}

void CsvRecords::EndInput() {
  if (atInputStart_) {
    for (size_t k = 0; k < bomMatched_; ++k) Step(kBom[k]);
    Drain();
  }
  while (stopReason_.empty() && state_ == State::kQuoted) {
    Refuse("unclosed quote");
    Drain();
  }
  if (stopReason_.empty() && state_ != State::kSkipLine && !raw_.empty()) {
    if (EndField()) EndRecord();
  }
  ResetRecord();
  state_ = State::kFieldStart;
  line_ = 1;
  recordLine_ = 1;
  afterCR_ = false;
  bomMatched_ = 0;
  atInputStart_ = true;
  ended_ = true;  // a stop stays readable until the next input's bytes
}

}  // namespace XContactImp
