// A source's error code posted from its worker to the application thread by a call that
// holds the source's memory: a load or query still running when the last holder releases
// the source would otherwise post after the source's deferred group was cancelled, onto a
// destroyed source. A released source takes no code.
#pragma once

#include <cstdint>
#include <memory>

#include "xservice/common/Deferred.h"

namespace XContactImp {

template <class Source>
void PostHeldError(Source* source, int32_t code) {
  source->AddInternalRef();
  struct Hold {
    Source* source;
    ~Hold() { source->ReleaseInternalRef(); }
  };
  std::shared_ptr<Hold> hold(new Hold{source});  // made in place: a copied Hold would release twice
  XCommonImp::PostCall(0, [hold, code] {
    if (!hold->source->IsStopping()) hold->source->SetError(code);
  });
}

}  // namespace XContactImp
