// The CSV import's in-memory source; see CommaSepSource.h.
#include "xservice/contact/CommaSepSource.h"

#include <algorithm>
#include <functional>

#include "utils/base/test_hold.h"
#include "xservice/contact/Query.h"

namespace XContactImp {

// One running search (a query) or lookup (a record) of the source, over the contacts made so
// far, in record order; the source's own continuous search in the order the source keeps its
// shown contacts.
class CommaSepSource::Scan : public Control {
 public:
  Scan(CommaSepSource* source, Query* query, size_t record, XContact::Handler* handler, int32_t limit)
      : Control(source, handler, limit), csv_(source), query_(query), record_(record),
        ownSearch_(handler == static_cast<XContact::Handler*>(source)) {
    if (query_) query_->AddRef();
  }
  ~Scan() override {
    if (query_) query_->Release();
    for (XContact::Contact* c : found_) c->Release();
  }

  void Run() {  // worker
    std::vector<XContact::Contact*> found;
    const auto take = [&found](XContact::Contact* c) {
      c->AddRef();
      found.push_back(c);
    };
    if (!query_) {
      if (record_ != 0 && record_ < csv_->next_ && !cancelled_) take(csv_->rows_[record_]);
    } else {
      for (size_t i = 1; i < csv_->next_ && found.size() <= limit_; ++i) {
        if (cancelled_ || csv_->IsStopping()) break;
        if (query_->Match(csv_->rows_[i], csv_->ServiceFlags())) take(csv_->rows_[i]);
      }
    }
    // Sorted here, beside the application thread, which then finds them in order: the sort
    // of the ready source's whole list held it 50 ms at 1,000,000 rows.
    if (ownSearch_) std::sort(found.begin(), found.end(), std::less<XContact::Contact*>());
    {
      std::lock_guard<std::mutex> lock(foundMutex_);
      found_.swap(found);
    }
    Finish();
  }

  void Deliver() override {  // application thread
    if (cancelled_ || !handler_) return;
    std::vector<XContact::Contact*> found;
    {
      std::lock_guard<std::mutex> lock(foundMutex_);
      found.swap(found_);
    }
    // The handler may release this control's handle while it is told.
    XContact::Handler* handler = handler_;
    handler->AddRef();
    for (XContact::Contact* c : found) handler->OnContactInserted(c, source_->AsService());
    for (XContact::Contact* c : found) c->Release();
    handler->OnSearchComplete(source_->AsService());
    handler->Release();
  }

 private:
  CommaSepSource* csv_;  // the control holds the source
  Query* const query_;   // counted; null for a lookup
  const size_t record_;  // the lookup's record; 0 for none
  const bool ownSearch_;                   // the source's continuous search: its results are folded by address
  std::vector<XContact::Contact*> found_;  // under foundMutex_; one reference each
};

CommaSepSource::CommaSepSource(int32_t serviceFlags, int32_t capabilities, std::shared_ptr<const CsvCells> cells,
                               const int32_t (&columnMap)[CsvRecords::kMaxFields])
    : Service(serviceFlags, capabilities), table_(new CsvTable(std::move(cells), columnMap)) {
  rows_.resize(std::max<size_t>(table_->Records(), 1), nullptr);
}

CommaSepSource::~CommaSepSource() {
  for (const std::vector<XContact::Contact*>& batch : built_)
    for (XContact::Contact* c : batch) c->Release();
  for (size_t i = 1; i < next_; ++i) rows_[i]->Release();
  table_->Release();
}

void CommaSepSource::StartBuilding(const char* threadName) {
  Start(threadName);
  Post(this, &CommaSepSource::BuildBatch);
}

XError CommaSepSource::Search(XContactImp::Query* query, int32_t limit, XContact::Handler* handler,
                              XCommon::Control** rpControl) {
  if (!SearchArgumentsValid(query, handler)) return XErrorCode::kInvalidArgument;
  auto* control = new Scan(this, query, 0, handler, limit);
  XError result = StartControl(rpControl, control, &Scan::Run);
  control->Release();
  return result;
}

XError CommaSepSource::Lookup(const char16_t* id, uint32_t length, XContact::Handler* handler,
                              XCommon::Control** rpControl) {
  if (!LookupArgumentsValid(id, length, handler)) return XErrorCode::kInvalidArgument;
  // The identifier is the record's number from 1, written as the contacts write it: any
  // other text names no contact.
  size_t number = 0;
  bool canonical = length <= 10 && id[0] != u'0';
  for (uint32_t i = 0; canonical && i < length; ++i) {
    canonical = id[i] >= u'0' && id[i] <= u'9';
    number = number * 10 + static_cast<size_t>(id[i] - u'0');
  }
  const size_t record = canonical && number >= 2 && number <= rows_.size() ? number - 1 : 0;
  auto* control = new Scan(this, nullptr, record, handler, 0);
  XError result = StartControl(rpControl, control, &Scan::Run);
  control->Release();
  return result;
}

void CommaSepSource::BuildBatch() {
  if (IsStopping()) return;
  std::vector<XContact::Contact*> batch;
  const size_t end = std::min(table_->Records(), next_ + kBatch);
  for (; next_ < end; ++next_) {
    // Every row is kept, so a search or a lookup finds it; only those with a name and a
    // phone are shown, as the builder would list them.
    CsvContact* contact = CsvContact::Make(table_, static_cast<uint32_t>(next_));
    rows_[next_] = contact;
    if (table_->Listable(next_)) {
      contact->AddRef();
      batch.push_back(contact);
    }
  }
  const bool last = next_ >= table_->Records();
  bool post;
  {
    std::lock_guard<std::mutex> lock(builtMutex_);
    built_.push_back(std::move(batch));
    done_ = last;
    post = !showing_;
    showing_ = true;
  }
  // The call holds no reference: once the source has gone it is dropped.
  if (post) PostToApplication([this] { ShowBuilt(); });
  // VORLAN_TEST_HOLD_CSV_BATCH_MS: a pause between batches, so that the rows see the phone
  // answer while an import builds however fast this machine builds it.
  if (!last) qtx::utils::HoldForTests("VORLAN_TEST_HOLD_CSV_BATCH_MS");
  if (!last) Post(this, &CommaSepSource::BuildBatch);
}

void CommaSepSource::ShowBuilt() {
  std::vector<XContact::Contact*> batch;
  bool done, more;
  {
    // One batch a turn, the next one posted behind the jobs that came meanwhile (another
    // client's request among them): what the worker built while the application thread was
    // busy, shown in one go, held the other clients as long (a third of a second at 1,000,000
    // rows).
    std::lock_guard<std::mutex> lock(builtMutex_);
    if (!built_.empty()) {
      batch.swap(built_.front());
      built_.pop_front();
    }
    done = done_ && built_.empty();
    more = !built_.empty();
    showing_ = more;
  }
  ShowNew(std::move(batch));
  if (more) PostToApplication([this] { ShowBuilt(); });
  // Ready: a search set meanwhile (the list's own filter) runs over every contact now.
  if (done && Status() == XContact::kConnecting) SetError(0);
}

}  // namespace XContactImp
