// Stand-ins for the entries whose managers this build does not have yet (rows marked NA in
// slot_list.h): each keeps its slot and its name, runs the frame check of its row, says so
// in the log and answers "not supported". Caller's thread.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/api/entries.h"
#include "engine/api/entry_headers.h"
#include "engine/core/entry_frame.h"

namespace qtx::api {
namespace {

enum class Check { INIT, DELIVERY, NONE };

// The "no result" of each return type: the code itself for results, the code as a double,
// null for pointers, nothing for void.
template <typename R>
R FailWith(qtx_result code) {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return static_cast<R>(code);
  }
}

template <typename R>
R NotAvailable(const char* name, Check check) {
  if (check == Check::INIT) {
    EngineEntryGuard guard;
    if (!guard.Held()) {
      LogNotInitialized(name, __LINE__);
      return FailWith<R>(kApiNotInitialized);
    }
  } else if (check == Check::DELIVERY && !EngineLifecycle::Get().IsDeliveryEnabled()) {
    LogNotInitialized(name, __LINE__);
    return FailWith<R>(kApiNotInitialized);
  }
  LogNotAvailable(name, __LINE__);
  return FailWith<R>(kNotAvailable);
}

}  // namespace
}  // namespace qtx::api

#define QTX_NA_REAL(name, check, ret, params)
#define QTX_NA_NA(name, check, ret, params)                                                 \
  extern "C" ret qtx##name params {                                                         \
    return ::qtx::api::NotAvailable<ret>(#name, ::qtx::api::Check::check);                   \
  }
#define QTX_SLOT(slot, version, name, state, check, ret, params) \
  QTX_NA_##state(name, check, ret, params)
#define QTX_STUB(slot, version, kind)
#define QTX_SAME(slot, version, name)
#include "engine/api/slot_list.h"
#undef QTX_SLOT
#undef QTX_STUB
#undef QTX_SAME
