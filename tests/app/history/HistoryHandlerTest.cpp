// The handler bridge: every report reaches its target once with the same pointers, and a
// bridge without a target, or whose target was cleared, takes reports and does nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/history/HistoryHandler.h"

namespace {

// Writes down each report with the pointers it came with.
class Target : public XRefCountHistoryHandlerHelper {
 public:
  void OnSearchStarted(XHistory::Service* s, XHistory::Filter* f) override { Note("started", nullptr, s, f); }
  void OnSearchCompleted(XHistory::Service* s, XHistory::Filter* f) override { Note("completed", nullptr, s, f); }
  void OnSearchCanceled(XHistory::Service* s, XHistory::Filter* f) override { Note("canceled", nullptr, s, f); }
  void OnHistoryAdded(XHistory::History* r, XHistory::Service* s, XHistory::Filter* f) override {
    Note("added", r, s, f);
  }
  void OnHistoryAddedDetail(XHistory::History* r, XHistory::Service* s, XHistory::Filter* f) override {
    Note("detail", r, s, f);
  }
  void OnHistoryUpdated(XHistory::History* r, XHistory::Service* s, XHistory::Filter* f) override {
    Note("updated", r, s, f);
  }
  void OnHistoryReleased(XHistory::History* r, XHistory::Service* s, XHistory::Filter* f) override {
    Note("released", r, s, f);
  }
  void OnHistoryDeleted(XHistory::History* r, XHistory::Service* s, XHistory::Filter* f) override {
    Note("deleted", r, s, f);
  }
  void Note(const char* what, void* r, void* s, void* f) {
    char text[128];
    std::snprintf(text, sizeof text, "%s %p %p %p", what, r, s, f);
    lines.emplace_back(text);
  }
  std::vector<std::string> lines;
};

void ReportEverything(XHistory::Handler& h, XHistory::History* r, XHistory::Service* s, XHistory::Filter* f) {
  h.OnSearchStarted(s, f);
  h.OnHistoryAdded(r, s, f);
  h.OnHistoryAddedDetail(r, s, f);
  h.OnHistoryUpdated(r, s, f);
  h.OnHistoryReleased(r, s, f);
  h.OnHistoryDeleted(r, s, f);
  h.OnSearchCompleted(s, f);
  h.OnSearchCanceled(s, f);
}

TEST(HistoryHandler, PassesEveryReportOnOnceWithItsPointers) {
  // Pointers are only passed on, never followed.
  auto* row = reinterpret_cast<XHistory::History*>(0x1000);
  auto* service = reinterpret_cast<XHistory::Service*>(0x2000);
  auto* filter = reinterpret_cast<XHistory::Filter*>(0x3000);
  TRefCountPtr<Target> target = MakeCounted<Target>();
  TRefCountPtr<CHistoryHandler> bridge = MakeCounted<CHistoryHandler>(nullptr, target.Get());
  ReportEverything(*bridge, row, service, filter);
  Target direct;
  ReportEverything(direct, row, service, filter);
  EXPECT_EQ(target->lines, direct.lines);
  // The bridge holds no reference to its target.
  EXPECT_EQ(target->GetRefCount(), 1);
  bridge->ClearTarget();
  ReportEverything(*bridge, row, service, filter);
  EXPECT_EQ(target->lines.size(), direct.lines.size());
  TRefCountPtr<CHistoryHandler> empty = MakeCounted<CHistoryHandler>(nullptr, nullptr);
  ReportEverything(*empty, row, service, filter);
}

}  // namespace
