// XRefCountHistoryHandlerHelper: the history store's handler joined to the application's
// reference count, the base of every application object the store reports to.
#pragma once

#include "app/framework/XServiceContext.h"
#include "xservice/history/XHistory.h"

using XRefCountHistoryHandlerHelper = XRefCountHandlerHelper<XHistory::Handler>;
