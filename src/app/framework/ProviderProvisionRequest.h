// The request record of a provider provisioning ("addProviderProvision"): the four method
// arguments and the provisioning address with its version path.
#pragma once

#include <string>

#include "app/framework/TextConvert.h"

struct ProviderProvisionRequest {
  ProviderProvisionRequest(std::u16string first, std::u16string user, std::u16string pass, std::u16string address)
      : firstArgument(std::move(first)), userName(std::move(user)), password(std::move(pass)), url(std::move(address)) {
    if (url.empty() || url.back() != u'/') url.push_back(u'/');
    url += u"1.14";
  }

  // The address with "[user]" and "[pass]" replaced by the percent-encoded credentials, so
  // that no character of them can change the address's structure. The result carries a
  // secret: it must never be logged.
  std::u16string BuildAddress() const {
    std::u16string out = url;
    U16ReplaceAll(out, u"[user]", EncodeComponent(userName));
    U16ReplaceAll(out, u"[pass]", EncodeComponent(password));
    return out;
  }

  // Percent-encoding for one address component: "/" and "," are escaped too.
  static std::u16string EncodeComponent(const std::u16string& value) { return U16URLEncodeComponent(value); }

  std::u16string firstArgument;
  std::u16string userName;
  std::u16string password;
  std::u16string url;
};
