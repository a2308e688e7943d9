// The entries of sip_account_entries.h. The value setters store under the SIP call
// manager's mutex through the SIP account frame; the operations by id are the manager's.
#include "engine/sip/sip_account_entries.h"

#include <cstdint>

#include "engine/core/entry_frame.h"
#include "engine/sip/sip_account_lookup.h"
#include "engine/sip/sip_call_manager.h"
#include "engine/sip/sip_call_manager_component.h"
#include "engine/sip/sip_user.h"

namespace {

using qtx::SipUser;
using qtx::api::LogText;
using qtx::api::NullText;
using qtx::api::OnSipAccount;
using qtx::api::SetSipText;
using qtx::api::SetSipValue;

using qtx::api::OnSipCallManager;

}  // namespace

extern "C" {

qtx_result qtxSetAuthUsername(qtx_id user, const char* authName) {
  QTX_ENTRY_REQUIRE_INIT("SetAuthUsername");
  if (authName == nullptr) {
    QTX_API_LOG(qtx::utils::logger::kError, "SetAuthUsername: Invalid authUsername!");
    return qtx::kApiBadArgument;
  }
  const sip::Data name(authName);
  return QTX_ENTRY_RESULT(OnSipAccount(user, [&](SipUser& u) {
    u.SetAuthUsername(name);
    return 0;
  }));
}

qtx_result qtxAddUserOutboundProxyUrl(qtx_id user, const char* url) {
  QTX_ENTRY_REQUIRE_INIT("AddUserOutboundProxyUrl");
  QTX_ENTRY_REQUIRE_ARG(url);
  QTX_API_LOG(qtx::utils::logger::kDebug, "AddUserOutboundProxyUrl: userId= " << user << ", proxy= " << url);
  const sip::Data text(url);
  return QTX_ENTRY_RESULT(OnSipAccount(user, [&](SipUser& u) {
    if (!text.empty()) u.AddOutboundProxyUrl(text);
    return 0;
  }));
}

qtx_result qtxClearUserOutboundProxyUrls(qtx_id user) {
  QTX_ENTRY_REQUIRE_INIT("ClearUserOutboundProxyUrls");
  QTX_API_LOG(qtx::utils::logger::kDebug, "ClearUserOutboundProxyUrls: userId= " << user);
  return QTX_ENTRY_RESULT(OnSipAccount(user, [](SipUser& u) {
    u.ClearOutboundProxyUrls();
    return 0;
  }));
}

// Four steps, each under the mutex on its own; a failing step ends the entry and the
// values stored before it stay.
qtx_result qtxConfigureUserOutboundProxy(qtx_id user, int mode, int attemptsPerProxy, int selectionRetries,
                                         int latencyTimeout) {
  QTX_ENTRY_REQUIRE_INIT("ConfigureUserOutboundProxy");
  using Manager = SipUser::OutboundProxyManager;
  const auto configure = [](Manager& m, int32_t algorithm, int32_t retries, int64_t timeoutMs) {
    m.Configure(algorithm, retries, timeoutMs);
    return 0;
  };
  const int64_t timeoutMs = static_cast<int64_t>(static_cast<uint32_t>(latencyTimeout));
  int result = OnSipAccount(user, [&](SipUser& u) {
    Manager& m = u.GetProxyManager();
    return configure(m, mode, m.GetMaxRetries(), m.GetLatencyTimeout());
  });
  if (result == 0) {
    result = OnSipAccount(user, [&](SipUser& u) {
      u.m_MaxConnectionTerminations = attemptsPerProxy;
      return 0;
    });
  }
  if (result == 0) {
    result = OnSipAccount(user, [&](SipUser& u) {
      Manager& m = u.GetProxyManager();
      return configure(m, m.GetAlgorithm(), selectionRetries, m.GetLatencyTimeout());
    });
  }
  if (result == 0) {
    result = OnSipAccount(user, [&](SipUser& u) {
      Manager& m = u.GetProxyManager();
      return configure(m, m.GetAlgorithm(), m.GetMaxRetries(), timeoutMs);
    });
  }
  return QTX_ENTRY_RESULT(result);
}

qtx_result qtxSetUserTransport(qtx_id user, int transport) {
  QTX_ENTRY_REQUIRE_INIT("SetUserTransport");
  return OnSipCallManager("SetUserTransport", [&](qtx::SipCallManager& m) {
    return m.SetUserTransport(user, static_cast<uint32_t>(transport));
  });
}

qtx_result qtxSetUserRport(qtx_id user, int flag) {
  return SetSipValue("SetUserRport", user, flag, [](SipUser& u, int v) {
    u.SetRport(v != 0);
    return 0;
  });
}

qtx_result qtxSetUserKeepAliveTime(qtx_id user, int seconds) {
  return SetSipValue("SetUserKeepAliveTime", user, seconds, [](SipUser& u, int v) {
    u.SetKeepAliveTime(v);
    return 0;
  });
}

// Two steps: the mark, then the name and model, whose result is the entry's.
qtx_result qtxSetUserCiscoDevice(qtx_id user, int model, const char* deviceName) {
  QTX_ENTRY_REQUIRE_INIT("SetUserCiscoDevice");
  const sip::Data name = deviceName != nullptr ? sip::Data(deviceName) : sip::Data();
  QTX_API_LOG(qtx::utils::logger::kDebug, "SetUserCiscoDevice: userId= " << user << ", model= " << model
                                                                          << ", name= " << name);
  OnSipAccount(user, [](SipUser& u) {
    u.SetCiscoDevice(true);
    return 0;
  });
  return QTX_ENTRY_RESULT(OnSipAccount(user, [&](SipUser& u) { return u.SetCiscoDeviceInfo(name, model); }));
}

qtx_result qtxSetUserSipOutbound(qtx_id user, int flag) {
  return SetSipValue("SetUserSipOutbound", user, flag, [](SipUser& u, int v) {
    u.SetSipOutbound(v != 0);
    return 0;
  });
}

qtx_result qtxSetUserPrivacy(qtx_id user, int flag) {
  return SetSipValue("SetUserPrivacy", user, flag, [](SipUser& u, int v) {
    u.SetPrivacy(v != 0);
    return 0;
  });
}

qtx_result qtxSetUserSessionTimers(qtx_id user, int mode, int expirySeconds) {
  QTX_ENTRY_REQUIRE_INIT("SetUserSessionTimers");
  return QTX_ENTRY_RESULT(OnSipAccount(user, [&](SipUser& u) { return u.SetSessionTimers(mode, expirySeconds); }));
}

qtx_result qtxAddUserBindingParam(qtx_id user, int flag, const char* name, const char* value) {
  QTX_ENTRY_REQUIRE_INIT("AddUserBindingParam");
  QTX_ENTRY_REQUIRE_ARG(name);
  QTX_ENTRY_REQUIRE_ARG(value);
  const sip::Data paramName(name);
  const sip::Data paramValue(value);
  return QTX_ENTRY_RESULT(
      OnSipAccount(user, [&](SipUser& u) { return u.AddContactParam(flag != 0, paramName, paramValue); }));
}

qtx_result qtxClearUserBindingParams(qtx_id user) {
  QTX_ENTRY_REQUIRE_INIT("ClearUserBindingParams");
  return QTX_ENTRY_RESULT(OnSipAccount(user, [](SipUser& u) {
    u.ClearContactParams();
    return 0;
  }));
}

qtx_result qtxSetUserSipInstance(qtx_id user, const char* urn) {
  QTX_ENTRY_REQUIRE_INIT("SetUserSipInstance");
  QTX_ENTRY_REQUIRE_ARG(urn);
  const sip::Data text(urn);
  return OnSipCallManager("SetUserSipInstance",
                          [&](qtx::SipCallManager& m) { return m.SetUserSipInstance(user, text); });
}

qtx_result qtxReplaceUserRegistration(qtx_id user) {
  QTX_ENTRY_REQUIRE_INIT("ReplaceUserRegistration");
  if (qtx::CallManager* callManager = qtx::GetCallManager()) {
    if (std::shared_ptr<qtx::User> own = callManager->GetUser(user)) {
      return QTX_ENTRY_RESULT(qtx::api::Guarded("ReplaceUserRegistration", -2,
                                                [&]() -> int { return own->ReplaceRegistration(); }));
    }
  }
  return OnSipCallManager("ReplaceUserRegistration",
                          [&](qtx::SipCallManager& m) { return m.ReplaceUserRegistration(user); });
}

qtx_result qtxTerminateUserConnection(qtx_id user) {
  QTX_ENTRY_REQUIRE_INIT("TerminateUserConnection");
  return OnSipCallManager("TerminateUserConnection",
                          [&](qtx::SipCallManager& m) { return m.TerminateUserConnection(user); });
}

qtx_result qtxSetUserForceMediasec(qtx_id user, int flag) {
  QTX_ENTRY_REQUIRE_INIT("SetUserForceMediasec");
  return OnSipCallManager("SetUserForceMediasec",
                          [&](qtx::SipCallManager& m) { return m.SetUserForceMediasec(user, flag != 0); });
}

}  // extern "C"
