// The SIP account's server, outbound proxy and user name read for its engine user
// (SipAccountFields.h): the one place "apply" and a start take them from. Application thread.
#include "app/account/Account.h"

namespace {

SipNamedTransport NamedOf(int transport) {
  switch (transport) {
    case ETRANSPORT_TYPE_TCP: return SipNamedTransport::kTcp;
    case ETRANSPORT_TYPE_TLS: return SipNamedTransport::kTls;
    default: return SipNamedTransport::kUdp;
  }
}

eUserTransport_tag SettingOf(SipNamedTransport transport) {
  switch (transport) {
    case SipNamedTransport::kTcp: return ETRANSPORT_TYPE_TCP;
    case SipNamedTransport::kTls: return ETRANSPORT_TYPE_TLS;
    default: return ETRANSPORT_TYPE_UDP;
  }
}

}  // namespace

bool CAccount::ReadSipFields(SipAccountTarget& target, std::u16string& why) {
  SipAccountTexts texts;
  texts.user = username.GetValue();
  texts.userField = u"user name";
  texts.server = context.GetValue();
  texts.serverField = u"server";
  if (useOutboundProxy.GetValue()) texts.proxy = host.GetValue();
  texts.proxyField = u"outbound proxy";
  if (!ReadSipAccount(texts, NamedOf(transportType.GetValue()), target, why)) return false;
  // "sips:" or "transport=tls" on a field is the TLS setting: the account's SRTP, client
  // certificate and registration expiry follow it as they follow a TLS chosen by the setting.
  const eUserTransport_tag setting = SettingOf(target.transport);
  if (transportType.GetValue() != setting) transportType = TPropertyTransportType(setting);
  return true;
}
