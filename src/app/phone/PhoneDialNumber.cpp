// The phone's preparation of a typed number for dialling from an account: characters the
// account strips, then the account's number rewriting over libphonenumber. Application
// thread.
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include "app/account/Account.h"
#include "app/base/PeerAddress.h"
#include "app/base/PhoneNumberFormat.h"
#include "app/framework/Tools.h"
#include "app/phone/Phone.h"

namespace {

// Lu, Ll, Lt, Lm and Lo: a text holding one is a name or an address, never a number.
bool HasLetter(const std::u16string& text) {
  for (int32_t i = 0, n = static_cast<int32_t>(text.size()); i < n;) {
    UChar32 c;
    U16_NEXT(text.data(), i, n, c);
    switch (u_charType(c)) {
      case U_UPPERCASE_LETTER:
      case U_LOWERCASE_LETTER:
      case U_TITLECASE_LETTER:
      case U_MODIFIER_LETTER:
      case U_OTHER_LETTER:
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

std::u16string CPhone::PrepareDialNumber(const std::u16string& typed, const CAccount* account,
                                         IFeaturePermissionChecker& features, const std::u16string& defaultRegion) {
  // The white space around what was typed is none of the number (calls and transfers alike),
  // nor is a SIP address's password, which would go in clear in the request's address and
  // which no server reads there.
  const std::u16string number = PeerAddressWithoutPassword(TrimWhiteSpace(typed));
  // A "sip:" address, parsed or not, always holds letters, so it too is dialled as typed:
  // stripping would break its host name.
  if (HasLetter(number)) return number;
  if (account == nullptr) return number;
  std::u16string prepared = number;
  if (features.IsFeatureEnabled(u"strip_dial_chars") && account->useStripDialChars &&
      !account->stripDialChars.GetValue().empty()) {
    prepared = RemoveChars(prepared, account->stripDialChars.GetValue());
  }
  if (features.IsFeatureEnabled(u"number_rewriting") && account->useNumberRewriting) {
    const std::u16string& country = account->numberRewritingCountry.GetValue();
    prepared = FormatPhoneNumberWithPrefix(prepared, country.empty() ? defaultRegion : country,
                                           account->numberRewritingPrefix.GetValue());
  }
  return prepared;
}
