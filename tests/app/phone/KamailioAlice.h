// Alice's account for the rows with the real engine and kamailio on 127.0.0.1: kamailio as
// her outbound proxy, no STUN. Application thread.
#pragma once

#include <string>

#include "app/account/Account.h"
#include "app/framework/TextConvert.h"
#include "app/phone/Phone.h"

namespace phonetest {

// The account "office" of alice (password "secret") at kamailio's port, not yet added: the
// row sets what else it needs, adds it to the phone's list (which then holds it) and applies it.
inline CAccount* NewKamailioAlice(CPhone* phone, int kamailioPort) {
  auto* account = new CAccount(phone);
  account->name = CPropertyString(u"office");
  account->username = CPropertyString(u"alice");
  account->password = CPropertyPassword(u"secret");
  account->context = CPropertyString(u"127.0.0.1");
  account->useOutboundProxy = CPropertyBoolean(true);
  account->host = CPropertyString(UTF8ToU16("127.0.0.1:" + std::to_string(kamailioPort)));
  account->optionsSTUN.mode.SetValue(eSTUNModeDisabled);
  return account;
}

}  // namespace phonetest
