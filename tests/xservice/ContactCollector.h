// A store search's handler for the benchmarks: counts the contacts it delivers and notes
// when it is over.
#pragma once

#include "xservice/common/RefCount.h"
#include "xservice/contact/XContact.h"

class ContactCollector : public XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::Handler> {
 public:
  void OnSearchComplete(XContact::Service*) override { done = true; }
  void OnContactInserted(XContact::Contact*, XContact::Service*) override { ++found; }
  void OnContactUpdated(XContact::Contact*, XContact::Service*) override {}
  void OnContactRemoved(XContact::Contact*, XContact::Service*) override {}
  void OnContactDeleted(XContact::Contact*, XContact::Service*) override {}
  void OnStatusChanged(XContact::Service*, int32_t) override {}
  void OnError(XContact::Service*, int32_t) override {}
  bool done = false;
  long found = 0;
};
