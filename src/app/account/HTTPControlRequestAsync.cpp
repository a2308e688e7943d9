// The HTTP phone control request's transfer.
#include "app/account/HTTPControlRequestAsync.h"

#include "app/framework/UpDown.h"

CHTTPControlRequestAsync::CHTTPControlRequestAsync(std::u16string url)
    : CWorkerThread(u"HTTP control request"), url_(std::move(url)) {}

void CHTTPControlRequestAsync::Run() {
  CUpDown client(nullptr);
  result_ = client.Get(url_, nullptr, u"", u"", 0);
}
