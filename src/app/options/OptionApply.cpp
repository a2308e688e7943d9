// The phone event shared by the option groups.
#include "app/options/OptionApply.h"

#include "app/framework/APIProviderManager.h"

void FirePhoneEvent(const std::vector<CVariant>& arguments) {
  CAPIProviderManager::GetInstance().FireCallback(0, arguments);
}
