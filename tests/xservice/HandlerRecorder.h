// A contact handler for the service-layer rows that writes down every notification as a
// line, and the two filters the rows search with. Used on the test's application thread.
#pragma once

#include <string>
#include <vector>

#include "xservice/common/RefCount.h"
#include "xservice/common/Text.h"
#include "xservice/contact/Query.h"
#include "xservice/contact/XContact.h"

// Writes down every notification as a line.
class Recorder : public XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::Handler> {
 public:
  static std::string Id(XContact::Contact* c) {
    XContact::XString id;
    c->GetId(&id);
    return XCommonImp::ToUTF8(id.data, id.length);
  }
  void OnSearchComplete(XContact::Service*) override { lines.push_back("complete"); }
  void OnContactInserted(XContact::Contact* c, XContact::Service*) override { lines.push_back("insert " + Id(c)); }
  void OnContactUpdated(XContact::Contact* c, XContact::Service*) override { lines.push_back("update " + Id(c)); }
  void OnContactRemoved(XContact::Contact* c, XContact::Service*) override { lines.push_back("remove " + Id(c)); }
  void OnContactDeleted(XContact::Contact* c, XContact::Service*) override { lines.push_back("deleted " + Id(c)); }
  void OnStatusChanged(XContact::Service*, int32_t s) override { lines.push_back("status " + std::to_string(s)); }
  void OnError(XContact::Service*, int32_t e) override { lines.push_back("error " + std::to_string(e)); }
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }
  std::vector<std::string> lines;
};

// Also keeps the inserted contacts themselves, in the order told.
class KeepingRecorder : public Recorder {
 public:
  void OnContactInserted(XContact::Contact* c, XContact::Service* s) override {
    seen.push_back(c);
    Recorder::OnContactInserted(c, s);
  }
  std::vector<XContact::Contact*> seen;  // not counted
};

inline XContact::Filter* TextFilter(const std::u16string& text) {
  XContact::Filter* f = nullptr;
  XContact::CreateTextFilter(text.data(), text.size(), 4, true, false, &f);
  return f;
}

inline XContact::Filter* AllFilter() {
  XContact::Filter* f = nullptr;
  XContact::CreateAllFilter(false, false, &f);
  return f;
}
