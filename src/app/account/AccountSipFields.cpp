// The SIP account's server, outbound proxy and user name read for its engine user
// (SipAccountFields.h): the one place "apply", a start and the account's domain take them
// from; and the fields a refused apply puts back. Application thread.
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

SipAccountTexts CAccount::SipTexts() const {
  SipAccountTexts texts;
  texts.user = username.GetValue();
  texts.userField = u"user name";
  texts.server = context.GetValue();
  texts.serverField = u"server";
  if (useOutboundProxy.GetValue()) texts.proxy = host.GetValue();
  texts.proxyField = u"outbound proxy";
  return texts;
}

std::u16string CAccount::GetSipDomain() const {
  if (protocolType.GetValue() != EACCOUNT_PROTOCOL_SIP) return {};
  // The setting left aside: a transport it contradicts makes no other host.
  SipAccountTarget target;
  std::u16string why;
  return ReadSipAccount(SipTexts(), SipNamedTransport::kNone, target, why) ? target.realm : std::u16string();
}

bool CAccount::ReadSipFields(SipAccountTarget& target, std::u16string& why) {
  if (!ReadSipAccount(SipTexts(), NamedOf(transportType.GetValue()), target, why)) return false;
  // Applied with no host to register at, the account un-registered with an empty reason and
  // the empty server was saved as if taken.
  if (target.realm.empty()) {
    const SipAccountTexts texts = SipTexts();
    why = u"The " + texts.serverField + u" is needed: neither it nor the " + texts.userField + u" names a host";
    return false;
  }
  // "sips:" or "transport=tls" on a field is the TLS setting: the account's SRTP, client
  // certificate and registration expiry follow it as they follow a TLS chosen by the setting.
  const eUserTransport_tag setting = SettingOf(target.transport);
  if (transportType.GetValue() != setting) transportType = TPropertyTransportType(setting);
  return true;
}

void CAccount::KeepTakenFields(bool running) {
  taken_.protocol = protocolType.GetValue();
  taken_.username = username.GetValue();
  taken_.context = context.GetValue();
  taken_.host = host.GetValue();
  taken_.useOutboundProxy = useOutboundProxy.GetValue();
  taken_.transport = transportType.GetValue();
  taken_.password = password.GetValue();
  taken_.useAuthenticationUsername = useAuthenticationUsername.GetValue();
  taken_.authenticationUsername = authenticationUsername.GetValue();
  taken_.callerIDName = callerIDName.GetValue();
  taken_.callerIDPhone = callerIDPhone.GetValue();
  taken_.running = running;
}

void CAccount::PutBackTakenFields() {
  // Unmarked first, so that the assignment tells the clients watching the account.
  const auto putBack = [this](IModifiable& setting, bool differs, const auto& assign) {
    if (!differs) return;
    setting.ResetModified();
    assign();
    if (taken_.running && userControl) setting.ResetModified();
  };
  putBack(protocolType, protocolType.GetValue() != taken_.protocol, [&] { protocolType.SetValue(taken_.protocol); });
  putBack(username, username.GetValue() != taken_.username, [&] { username = CPropertyString(taken_.username); });
  putBack(context, context.GetValue() != taken_.context, [&] { context = CPropertyString(taken_.context); });
  putBack(host, host.GetValue() != taken_.host, [&] { host = CPropertyString(taken_.host); });
  putBack(useOutboundProxy, useOutboundProxy.GetValue() != taken_.useOutboundProxy,
          [&] { useOutboundProxy = CPropertyBoolean(taken_.useOutboundProxy); });
  putBack(transportType, transportType.GetValue() != taken_.transport,
          [&] { transportType = TPropertyTransportType(taken_.transport); });
  // Given in the same refused change, these were saved and sent with the next apply that
  // was taken, though the client was told the change was refused.
  putBack(password, password.GetValue() != taken_.password, [&] { password = CPropertyString(taken_.password); });
  putBack(useAuthenticationUsername, useAuthenticationUsername.GetValue() != taken_.useAuthenticationUsername,
          [&] { useAuthenticationUsername = CPropertyBoolean(taken_.useAuthenticationUsername); });
  putBack(authenticationUsername, authenticationUsername.GetValue() != taken_.authenticationUsername,
          [&] { authenticationUsername = CPropertyString(taken_.authenticationUsername); });
  putBack(callerIDName, callerIDName.GetValue() != taken_.callerIDName,
          [&] { callerIDName = CPropertyString(taken_.callerIDName); });
  putBack(callerIDPhone, callerIDPhone.GetValue() != taken_.callerIDPhone,
          [&] { callerIDPhone = CPropertyString(taken_.callerIDPhone); });
}
