// The HTTP phone control request's transfer.
#include "app/account/HTTPControlRequestAsync.h"

#include "app/framework/UpDown.h"

CHTTPControlRequestAsync::CHTTPControlRequestAsync(std::u16string url)
    : CWorkerThread(u"HTTP control request"), url_(std::move(url)) {
  inFlight_.fetch_add(1);
}

CHTTPControlRequestAsync::~CHTTPControlRequestAsync() {
  Join();
  inFlight_.fetch_sub(1);
}

void CHTTPControlRequestAsync::Run() {
  CUpDown client(nullptr);
  result_ = client.Get(url_, nullptr, u"", u"", 0);
}
