// The test thread as the application thread: it runs the scheduler's due jobs (worker
// completions among them) until a condition holds, at most 30 s.
#pragma once

#include <chrono>
#include <functional>

#include "app/account/HTTPControlRequestAsync.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppThread.h"

namespace accounttest {

inline bool RunCompletionsUntil(const std::function<bool()>& pred) {
  return WaitFor(
      [&] {
        CAPIProviderManager::GetInstance().GetScheduler().ExecuteEvents();
        return pred();
      },
      std::chrono::seconds(30));
}

// HTTP phone control requests that a test started end before its phone goes: their
// completions would otherwise stay queued, and the requests be lost with them.
inline void FinishHTTPControlRequests() {
  if (CHTTPControlRequestAsync::InFlight() > 0) {
    EXPECT_TRUE(RunCompletionsUntil([] { return CHTTPControlRequestAsync::InFlight() == 0; }));
  }
}

}  // namespace accounttest
