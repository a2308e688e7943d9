// The URL action's REST request.
#include "app/urlactions/OpenURLHTTPRequestAsync.h"

#include "app/base/HTTPRequestAsync.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

namespace {
constexpr char kSource[] = "OpenURLOnEvent";
}

COpenURLHTTPRequestAsync::COpenURLHTTPRequestAsync(const std::u16string& url, std::function<void()> finished)
    : CWorkerThread(u"Open URL HTTP request"), url_(url), finished_(std::move(finished)) {}

COpenURLHTTPRequestAsync::~COpenURLHTTPRequestAsync() { Join(); }

bool COpenURLHTTPRequestAsync::Stop() {
  handler_.stop.store(true);
  return true;
}

void COpenURLHTTPRequestAsync::Run() {
  int64_t code = 0;
  {
    CUpDown transfer(&handler_);
    code = transfer.Get(url_, nullptr, u"", u"", 0);
  }
  LogApp(kSource, __LINE__, eLogLevelDebug,
         Concat(u"OpenURL REST API Result URL : ", ForLog(url_), u", Code : ", code));
  if (finished_) finished_();
}

std::u16string COpenURLHTTPRequestAsync::ForLog(const std::u16string& url) {
  return UTF8ToU16(CUpDown::UrlForLog(U16ToUTF8(url)));
}

bool COpenURLHTTPRequestAsync::IsRequestable(const std::u16string& url) { return CHTTPRequestAsync::IsAllowedURL(url); }
