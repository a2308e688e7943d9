// The in-memory source the CSV importer makes: its worker thread makes a contact for each
// kept record after the column names, a batch at a time, and the application thread shows
// each batch's contacts with a name and a phone as it arrives, one batch a turn, so that the
// list fills while the rest is built and nothing of the build holds the application thread
// for long. Connecting while it builds, ready once every record is in. Its contacts read
// their fields from the kept cells (CsvContact.h); it keeps them in record order, and a
// lookup reads the record number off the identifier.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "xservice/contact/CsvContact.h"
#include "xservice/contact/Service.h"

namespace XContactImp {

class CommaSepSource : public Service {
 public:
  static constexpr size_t kBatch = 5000;

  // The records' cells (the first names the columns) and the property of each column.
  CommaSepSource(int32_t serviceFlags, int32_t capabilities, std::shared_ptr<const CsvCells> cells,
                 const int32_t (&columnMap)[CsvRecords::kMaxFields]);
  ~CommaSepSource() override;

  // Starts the worker and the build.
  void StartBuilding(const char* threadName);

  XError Search(XContactImp::Query* query, int32_t limit, XContact::Handler* handler,
                XCommon::Control** rpControl) override;
  XError Lookup(const char16_t* id, uint32_t length, XContact::Handler* handler, XCommon::Control** rpControl) override;

 private:
  class Scan;

  void BuildBatch();  // worker
  void ShowBuilt();   // application thread

  CsvTable* table_;  // counted
  // Worker: one contact per record (the first, which names the columns, has none), one
  // reference each; those up to next_ are made.
  std::vector<CsvContact*> rows_;
  size_t next_ = 1;
  std::mutex builtMutex_;
  // Under builtMutex_: built, not shown yet, batch by batch in order; one reference each.
  std::deque<std::vector<XContact::Contact*>> built_;
  bool done_ = false;     // the last batch is in built_
  bool showing_ = false;  // a ShowBuilt is posted: it shows what comes meanwhile
};

}  // namespace XContactImp
