// The scheme check of URLs that the account list and its API hand to libcurl: only http and
// https. libcurl also reads "file:" and other schemes, which would let an API client make
// the phone read local files as provider lists or account documents. Any thread.
#pragma once

#include <string>

#include "app/framework/TextConvert.h"

inline bool IsHttpOrHttpsURL(const std::u16string& url) {
  const std::u16string lowered = U16ToLower(url);
  return lowered.rfind(u"http://", 0) == 0 || lowered.rfind(u"https://", 0) == 0;
}
