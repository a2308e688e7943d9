// The deletion of the hidden contacts after all history went; see HiddenContactDeleter.h.
#include "app/history/objects/HiddenContactDeleter.h"

#include "xservice/contact/Query.h"

CHiddenContactDeleter::CHiddenContactDeleter(CContactSearchHidden* search) : search_(search) {}

CHiddenContactDeleter::~CHiddenContactDeleter() = default;

TRefCountPtr<CHiddenContactDeleter> CHiddenContactDeleter::StartFor(CPhone* phone) {
  XContact::Filter* filter = nullptr;
  if (XContact::CreateAllFilter(true, false, &filter) != 0 || !filter) return {};
  const TRefCountPtr<CContactSearchHidden> search = MakeCounted<CContactSearchHidden>(phone);
  const bool started = search->Start(filter, 0);
  filter->Release();
  if (!started) return {};
  TRefCountPtr<CHiddenContactDeleter> deleter = MakeCounted<CHiddenContactDeleter>(search.Get());
  search->SetHandler(deleter.Get());
  return deleter;
}

void CHiddenContactDeleter::OnHiddenContactFound(XContact::Contact* hidden) {
  if (hidden) hidden->Delete();
}

void CHiddenContactDeleter::OnHiddenSearchFinished() {
  // Later services of the same search find this deleter without its search: nothing to do.
  search_ = TRefCountPtr<CContactSearchHidden>();
}
