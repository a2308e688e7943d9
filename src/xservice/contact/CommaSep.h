// The CSV importer behind XContact::Importer: CsvRecords splits the bytes into records, the
// first names the columns, and every record's cells are kept (CsvCells); the builder turns
// each later record into a contact, for a handler at once or in a source of their own on its
// worker. It knows nothing of files or character sets; its owner feeds UTF-8. One thread at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "xservice/common/RefCount.h"
#include "xservice/contact/CsvCells.h"
#include "xservice/contact/CsvRecords.h"
#include "xservice/contact/Importer.h"

namespace XContactImp {

class CommaSep : public XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::Importer> {
 public:
  CommaSep(int32_t flags, char separator, char quote);
  ~CommaSep();

  XError Parse(const char* bytes, uint32_t length) override;
  XError EndInput() override;
  XError BuildRows(XContact::Handler* handler) override;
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
  void OnRecord(uint32_t line, const CsvRecords::Fields& fields);
  void OnRefusal(uint32_t line, const std::string& reason);
  void NoteStop();
  // The kept cells to add to: copied first while a source still builds from them.
  CsvCells& WritableCells();

  int32_t serviceFlags_;  // handed to the source CreateService builds
  CsvRecords records_;
  // Every record read, the first included; shared with the sources made from it and their contacts.
  std::shared_ptr<CsvCells> cells_ = std::make_shared<CsvCells>();
  std::vector<std::u16string> columns_;             // the first record's texts
  int32_t columnMap_[CsvRecords::kMaxFields] = {};  // XContact::Property of each column
  uint32_t rows_ = 0;                               // records after the first
  std::vector<Refusal> refusals_;
  // The stops of inputs refused past the kept ones, by their place among all refusals: where
  // reading stopped is said however many lines were refused before it.
  std::vector<std::pair<uint32_t, Refusal>> lateStops_;
  uint32_t refusalCount_ = 0;
  bool stopNoted_ = false;  // the current input's stop is among the refusals
};

}  // namespace XContactImp
