// An account's provider requests: its balance, the call rate of a destination and the
// quality rating of a finished call, each fetched with the account's credentials.
#include "app/accounts/Account.h"

bool CAccount::StartBalanceRetrieval(const std::u16string&, const std::u16string&,
                                     std::function<void(CAccountBalanceData&)>) {
  return false;
}
bool CAccount::StartCallRateRetrieval(const std::u16string&, const std::u16string&, const std::u16string&,
                                      std::function<void(CAccountCallRateData&)>) {
  return false;
}
bool CAccount::SendCallQualityRating(const std::u16string&, const std::u16string&, const std::u16string&) {
  return false;
}
