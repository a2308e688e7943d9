// The CSV importer behind XContact::Importer: CsvRecords splits the bytes into records, the
// first names the columns, and in a building pass the builder turns each later record into a
// contact. It knows nothing of files or character sets; its owner feeds UTF-8. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xservice/common/RefCount.h"
#include "xservice/contact/CsvRecords.h"
#include "xservice/contact/Importer.h"

namespace XContactImp {

class InPlace;

class CommaSep : public XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::Importer> {
 public:
  CommaSep(int32_t flags, char separator, char quote);
  ~CommaSep();

  XError Parse(const char* bytes, uint32_t length) override;
  XError EndInput() override;
  XError StartRows(XContact::Handler* handler) override;
  XError CreateService(XContact::Service** rpService) override;
  XError GetColumnCount(uint32_t* count) override;
  XError GetColumnName(uint32_t index, XContact::XString* name) override;
  XError SetColumnProperty(uint32_t index, int32_t property) override;
  XError GetRefusalCount(uint32_t* count) override;
  XError GetRefusal(uint32_t index, uint32_t* line, XContact::XString* reason) override;

 private:
  struct Refusal {
    uint32_t line;
    std::u16string reason;
  };
  // Counts of one pass over the inputs: the reading one, or a building one.
  struct Pass {
    bool named = false;  // the record that names the columns went by
    uint32_t records = 0;
    uint32_t rows = 0;
  };

  void OnRecord(uint32_t line, const CsvRecords::Fields& fields);
  void OnRefusal(uint32_t line, const std::string& reason);
  void NoteStop();
  void BuildRow(uint32_t id, const CsvRecords::Fields& fields);
  void EndBuilding();

  int32_t serviceFlags_;  // handed to the source CreateService builds
  CsvRecords records_;
  std::vector<std::u16string> columns_;             // the first record's texts
  int32_t columnMap_[CsvRecords::kMaxFields] = {};  // XContact::Property of each column
  Pass reading_;
  Pass building_;
  bool isBuilding_ = false;
  XContact::Handler* handler_ = nullptr;  // a building pass's, held
  InPlace* source_ = nullptr;             // a building pass's without handler, held
  std::vector<Refusal> refusals_;
  uint32_t refusalCount_ = 0;
  bool stopNoted_ = false;  // the current input's stop is among the refusals
};

}  // namespace XContactImp
