// Reference counts of the service objects; see RefCount.h.
#include "xservice/common/RefCount.h"

#include "xservice/common/Log.h"

namespace XCommonImp {

namespace {
// Added while OnFinalRelease runs, so that references taken and dropped inside it never
// bring the count to 0 a second time.
constexpr int64_t kFinalising = 42;
}  // namespace

int64_t CRefCount::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

int64_t CRefCount::Release() {
  int64_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left != 0) return left;
  if (finalised_.exchange(true, std::memory_order_acq_rel)) {
    // A reference kept through finalisation has gone: finalise no second time.
    ReleaseInternalRef();
    return 0;
  }
  refs_.fetch_add(kFinalising, std::memory_order_acq_rel);
  OnFinalRelease();
  int64_t kept = refs_.fetch_sub(kFinalising, std::memory_order_acq_rel) - kFinalising;
  if (kept != 0) {
    XLOG_DEBUG("Object reference retained after destruction");
    return 0;  // the ordinary references' internal unit stays until that one goes too
  }
  ReleaseInternalRef();
  return 0;
}

void CRefCount::AddInternalRef() { internal_.fetch_add(1, std::memory_order_relaxed); }

void CRefCount::ReleaseInternalRef() {
  if (internal_.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0) delete this;
}

}  // namespace XCommonImp
