// Splits comma-separated text into records the way RFC 4180 reads it: a quoted field may
// hold separators, line breaks and doubled quotes (one quote each). A record that cannot be
// read (an unclosed quote, text after a closing quote, bytes that are not UTF-8, too many
// fields) is refused with the line it starts on, and reading goes on at the next line. A
// field or record beyond what a user could mean stops the input. Memory stays within a few
// times the longest record; nothing else of the text is kept. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace XContactImp {

class CsvRecords {
 public:
  static constexpr size_t kMaxFields = 256;
  static constexpr size_t kMaxRecordBytes = 1 << 20;

  using Fields = std::vector<std::string_view>;  // valid during the callback only
  // line: the record's first line (from 1) within the current input.
  using RecordCallback = std::function<void(uint32_t line, const Fields& fields)>;
  using RefusalCallback = std::function<void(uint32_t line, const std::string& reason)>;

  CsvRecords(char separator, char quote, RecordCallback onRecord, RefusalCallback onRefusal);

  // The bytes of the current input; a record may span calls. False once the input stopped.
  bool Feed(const char* bytes, size_t length);
  // Ends the current input (the last record needs no line break) and starts a new one, whose
  // lines count from 1 again and whose leading byte-order mark is dropped.
  void EndInput();
  // Why the current input stopped (empty while it reads); kept after EndInput until the
  // next input's first bytes.
  const std::string& StopReason() const { return stopReason_; }
  uint32_t StopLine() const { return stopLine_; }
  // Stops the current input from outside (a row limit of the caller's).
  void Stop(uint32_t line, std::string reason);

 private:
  enum class State { kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted, kSkipLine };

  void Step(char c);
  void Drain();
  // False when the field refused its record.
  bool EndField();
  void EndRecord();
  // Refuses the record being read; what followed its first line is read again.
  void Refuse(const std::string& reason);
  void ResetRecord();
  bool IsBreak(char c) const { return c == '\n' || c == '\r'; }

  char separator_;
  char quote_;
  RecordCallback onRecord_;
  RefusalCallback onRefusal_;

  State state_ = State::kFieldStart;
  uint32_t line_ = 1;                      // the line the next byte is on
  bool afterCR_ = false;                   // an LF right after a CR ends no second line
  uint32_t recordLine_ = 1;                // the line the current record started on
  std::string raw_;                        // the current record's bytes as read, for a re-read after a refusal
  size_t firstBreak_ = std::string::npos;  // in raw_: the first line break a quote took in
  std::string fieldBytes_;                 // every finished field of the record, end to end
  std::vector<size_t> ends_;               // where each finished field ends in fieldBytes_
  size_t bomMatched_ = 0;                  // leading bytes of a byte-order mark held at an input's start
  bool atInputStart_ = true;
  std::string stopReason_;
  uint32_t stopLine_ = 0;
  std::string again_;  // bytes to read again after a refusal, before any new ones
  size_t againAt_ = 0;
  bool rewound_ = false;
  bool ended_ = false;  // a refusal set the line count back during this byte
};

}  // namespace XContactImp
