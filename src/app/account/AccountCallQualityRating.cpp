// The call-quality rating request.
#include "app/account/AccountCallQualityRating.h"

#include "app/account/ProviderReply.h"
#include "app/base/HTTPRequestAsync.h"
#include "app/framework/AppLog.h"
#include "app/framework/PersistentParser.h"
#include "app/framework/UpDown.h"

CAccountCallQualityRating::CAccountCallQualityRating(CPhone* phone, const std::u16string& urlTemplate,
                                                     const std::u16string& callIdentifier,
                                                     const std::u16string& rating)
    : CPhoneAwareClass(phone), CWorkerThread(u"Account call quality rating"), url_(urlTemplate) {
  ExpandProviderPlaceholder(url_, u"${CALL_IDENTIFIER}", callIdentifier);
  ExpandProviderPlaceholder(url_, u"${RATING}", rating);
}

CAccountCallQualityRating::~CAccountCallQualityRating() { Join(); }

void CAccountCallQualityRating::Run() {
  // The transfer library would read a "file:" URL from the local disk.
  if (!CHTTPRequestAsync::IsAllowedURL(url_)) {
    LogApp("Account", __LINE__, eLogLevelDebug, u"Account call quality rating : not an http or https URL; not sent.");
    return;
  }
  CXMLParser ignored;
  CUpDown client(nullptr);
  client.Get(url_, ignored, u"", u"", 0);
}
