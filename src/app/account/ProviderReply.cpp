// The provider requests' shared fetch and URL expansion.
#include "app/account/ProviderReply.h"

#include <libxml/tree.h>

#include "app/base/HTTPRequestAsync.h"
#include "app/framework/AppLog.h"
#include "app/framework/PropertyBag.h"
#include "app/framework/TextConvert.h"
#include "app/framework/UpDown.h"

namespace {
constexpr char kSource[] = "Account";
void Log(const char16_t* subject, const char16_t* what) { LogApp(kSource, __LINE__, eLogLevelDebug, Concat(subject, what)); }
}  // namespace

void ExpandProviderPlaceholder(std::u16string& text, const std::u16string& placeholder, const std::u16string& value) {
  // "$", "{" and "}" are always encoded, so an inserted value never forms a placeholder; "/"
  // and "," too, so that a value put into the address's authority cannot end it (a password
  // such as "x/@host" would otherwise send the request elsewhere).
  U16ReplaceAll(text, placeholder, U16URLEncodeComponent(value));
}

void FetchProviderReply(const char16_t* subject, const std::u16string& url, CPersistent& data,
                        CDetailedErrorNoAPI& error, const std::function<std::u16string()>& serverMessage) {
  if (!CHTTPRequestAsync::IsAllowedURL(url)) {
    Log(subject, u" : HTTP error.");
    error.Set(127, u"HTTP error", EERROR_LAYER_HTTP, kProviderReplyNotSent, 0);
    return;
  }
  CXMLParser document;
  int64_t result = 0;
  {
    // No separate credentials: those of a template travel inside its URL only.
    CUpDown client(nullptr);
    result = client.Get(url, document, u"", u"", 0);
  }
  if (result != 200) {
    Log(subject, u" : HTTP error.");
    error.Set(127, u"HTTP error", EERROR_LAYER_HTTP, static_cast<int>(result), 0);
    return;
  }
  xmlNode* root = document.GetRootElement();
  if (root == nullptr) {
    Log(subject, u" : Failed to process XML.");
    error.Set(127, u"XML parsing error", EERROR_LAYER_APPLICATION, EPROVIDER_REPLY_NO_XML, 0);
    return;
  }
  const std::u16string rootName = U16ToLower(UTF8ToU16(reinterpret_cast<const char*>(root->name)));
  if (rootName != u"options" && rootName != u"error") {
    Log(subject, u" : Invalid XML data.");
    error.Set(127, u"Invalid XML data", EERROR_LAYER_APPLICATION, EPROVIDER_REPLY_UNEXPECTED_ROOT, 0);
    return;
  }
  CPropertyBag bag(document, u"", false);
  data.Persist(bag, false);
  if (rootName == u"error") {
    Log(subject, u" : Error from the server");
    error.Set(111, serverMessage(), EERROR_LAYER_APPLICATION, EPROVIDER_REPLY_SERVER_ERROR, 0);
  }
}
