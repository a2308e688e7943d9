// The directory source: the factory, the search and lookup controls, and one query's
// connection from initialise to unbind on the worker thread; see Active.h.
#include "xservice/contact_remote/Active.h"

#include <ldap.h>
#include <sasl/sasl.h>

#include <sys/time.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "utils/base/test_hold.h"
#include "xservice/common/Log.h"
#include "xservice/common/OutParam.h"
#include "xservice/common/Text.h"
#include "xservice/contact/Builder.h"
#include "xservice/contact_remote/HeldPost.h"

namespace XContactImp {

namespace {

constexpr int32_t kCapabilities = 1 | 32;  // search, middle name

// The SASL client library counts its initialisations; the count itself is not guarded, and
// several sources' workers bind at once.
std::mutex& SaslMutex() {
  static std::mutex m;
  return m;
}

struct SaslDefaults {
  const std::string* user;
  const std::string* password;
};

// Answers the SASL mechanism's prompts: the authentication name, the password and an empty
// realm; other prompts stay unanswered.
int SaslInteract(LDAP* ld, unsigned, void* defaults, void* prompts) {
  if (!ld) return LDAP_PARAM_ERROR;
  auto* d = static_cast<SaslDefaults*>(defaults);
  for (auto* p = static_cast<sasl_interact_t*>(prompts); p && p->id != SASL_CB_LIST_END; ++p) {
    const std::string* answer = nullptr;
    static const std::string kEmpty;
    switch (p->id) {
      case SASL_CB_AUTHNAME: answer = d->user; break;
      case SASL_CB_PASS: answer = d->password; break;
      case SASL_CB_GETREALM: answer = &kEmpty; break;
      default: continue;
    }
    p->result = answer->c_str();
    p->len = static_cast<unsigned>(answer->size());
    p->defresult = answer->c_str();
  }
  return LDAP_SUCCESS;
}

// A connection does not inherit the library's file settings (it shares the library's TLS
// context instead); its own context, made from the connection's settings, needs the trust
// store and client certificate that ldap.conf and $LDAPTLS_* gave the library.
void CopyTrustSettings(LDAP* ld) {
  for (int option :
       {LDAP_OPT_X_TLS_CACERTFILE, LDAP_OPT_X_TLS_CACERTDIR, LDAP_OPT_X_TLS_CERTFILE, LDAP_OPT_X_TLS_KEYFILE}) {
    char* value = nullptr;
    if (ldap_get_option(nullptr, option, &value) == LDAP_OPT_SUCCESS && value) {
      ldap_set_option(ld, option, value);
      ldap_memfree(value);
    }
  }
}

std::u16string FromUTF8(const char* text, size_t length) { return XCommonImp::FromUTF8(text, length); }

}  // namespace

Active::Active(int32_t serviceFlags, uint32_t ldapFlags, std::string host, std::string user, std::string password,
               std::string base, MappingImp<XStringImpA> mapping, std::chrono::milliseconds wait)
    : Service(serviceFlags, kCapabilities), flags_(ldapFlags), host_(std::move(host)), user_(std::move(user)),
      password_(std::move(password)), base_(std::move(base)), mapping_(std::move(mapping)), wait_(wait) {}

Active::~Active() = default;

XError Active::Search(XContactImp::Query* query, int32_t limit, XContact::Handler* handler,
                      XCommon::Control** rpControl) {
  if (!SearchArgumentsValid(query, handler)) return XErrorCode::kInvalidArgument;
  auto* control = new Query(this, query, BuildFilter(*query), std::string(), handler, limit);
  XError result = StartControl(rpControl, control, &Query::Run);
  control->Release();
  return result;
}

XError Active::Lookup(const char16_t* id, uint32_t length, XContact::Handler* handler, XCommon::Control** rpControl) {
  if (!LookupArgumentsValid(id, length, handler)) return XErrorCode::kInvalidArgument;
  // The identifier is the entry's DN: searching that DN with scope base finds exactly that
  // entry. A filter made of its first RDN would miss a DN with an escaped comma and find
  // every entry that shares the RDN.
  const std::string dn = XCommonImp::ToUTF8(id, length);
  auto* control = new Query(this, nullptr, "(objectclass=*)", dn, handler, 0);
  XError result = StartControl(rpControl, control, &Query::Run);
  control->Release();
  return result;
}

void Active::Run(Query* q) {
  XLOG_DEBUG("Query begin");
  // VORLAN_TEST_HOLD_LDAP_SEARCH_MS: each search waits that much longer, for the rows of what
  // a client asks while one is out.
  qtx::utils::HoldForTests("VORLAN_TEST_HOLD_LDAP_SEARCH_MS");
  const int result = Execute(q);
  if (result == 0) q->Finish();
  PostHeldError(this, result == 0 ? 0 : ErrorCodeOf(result));
  XLOG_DEBUG("Query complete");
}

void Active::WarnClearText(const char* how) {
  if (!warned_.exchange(true)) XLOG_WARNING("LDAP %s sends the password unencrypted to %s", how, host_.c_str());
}

int Active::Bind(void* handle, const std::string& url, bool* saslStarted) {
  auto* ld = static_cast<LDAP*>(handle);
  const bool encrypted = (flags_ & kStartTLS) != 0 || url.rfind("ldaps://", 0) == 0;
  const uint32_t auth = flags_ & 15;
  // A user name with no authentication bit binds simply: a StartTLS bit alone must not
  // leave the credentials unused and the search anonymous.
  if (user_.empty() || auth == 0 || (auth & kSimpleBind) != 0) {
    berval credential{};
    if (!user_.empty()) {
      credential.bv_val = const_cast<char*>(password_.c_str());
      credential.bv_len = password_.size();
      if (!encrypted && !password_.empty()) WarnClearText("simple bind over an unencrypted connection");
    }
    const int r = ldap_sasl_bind_s(ld, user_.empty() ? nullptr : user_.c_str(), LDAP_SASL_SIMPLE, &credential, nullptr,
                                   nullptr, nullptr);
    if (r != LDAP_SUCCESS) XLOG_ERROR("LDAP SASL bind LDAP_SASL_SIMPLE error");
    return r;
  }
  {
    std::lock_guard<std::mutex> lock(SaslMutex());
    if (sasl_client_init(nullptr) != SASL_OK) {
      XLOG_ERROR("LDAP SASL client init error");
      return LDAP_LOCAL_ERROR;
    }
    *saslStarted = true;
  }
  int r = ldap_set_option(ld, LDAP_OPT_X_SASL_SECPROPS, "none");
  if (r != LDAP_OPT_SUCCESS) {
    XLOG_ERROR("Cannot set LDAP_OPT_X_SASL_SECPROPS");
    return r;
  }
  const char* mechanism = (auth & kSaslDigestMd5) ? "DIGEST-MD5" : (auth & kSaslLogin) ? "LOGIN" : "PLAIN";
  if (!encrypted && (auth & kSaslDigestMd5) == 0) WarnClearText("SASL without a security layer");
  SaslDefaults defaults{&user_, &password_};
  r = ldap_sasl_interactive_bind_s(ld, nullptr, mechanism, nullptr, nullptr, LDAP_SASL_QUIET, SaslInteract, &defaults);
  if (r != LDAP_SUCCESS) XLOG_ERROR("LDAP SASL interactive bind error");
  return r;
}

bool Active::LimitWaits(void* handle) {
  auto* ld = static_cast<LDAP*>(handle);
  const auto ms = wait_.count();
  timeval bound{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  // The network time-out bounds the TCP connect and the TLS handshake; the other bounds
  // every wait for an answer of the library's synchronous calls (StartTLS, both binds, the
  // search's result). Neither changes the search request, whose time limit stays none.
  if (ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &bound) != LDAP_OPT_SUCCESS) {
    XLOG_ERROR("Cannot set LDAP_OPT_NETWORK_TIMEOUT");
    return false;
  }
  if (ldap_set_option(ld, LDAP_OPT_TIMEOUT, &bound) != LDAP_OPT_SUCCESS) {
    XLOG_ERROR("Cannot set LDAP_OPT_TIMEOUT");
    return false;
  }
  return true;
}

int Active::AfterWait(int result, const char* step, std::chrono::steady_clock::time_point started) const {
  // A connect that timed out comes back as a server that is down: only the time the step
  // took tells it from a refused connection.
  const bool connectTimedOut = (result == LDAP_SERVER_DOWN || result == LDAP_CONNECT_ERROR) &&
                               std::chrono::steady_clock::now() - started >= wait_;
  if (result != LDAP_TIMEOUT && !connectTimedOut) return result;
  XLOG_ERROR("LDAP directory %s did not answer the %s within %lld ms", host_.c_str(), step,
             static_cast<long long>(wait_.count()));
  return LDAP_TIMEOUT;
}

int Active::Execute(Query* q) {
  if (q->filter.empty()) {
    XLOG_INFO("No filter string means search nothing");
    return 0;
  }
  const std::string url = ServerURL(host_);
  int version = LDAP_VERSION3;
  int r = ldap_set_option(nullptr, LDAP_OPT_PROTOCOL_VERSION, &version);
  if (r != LDAP_OPT_SUCCESS) {
    XLOG_ERROR("Cannot set LDAP_OPT_PROTOCOL_VERSION");
    return r;
  }
  LDAP* ld = nullptr;
  r = ldap_initialize(&ld, url.c_str());
  if (r != LDAP_SUCCESS || !ld) {
    XLOG_ERROR("LDAP initialize error");
    return r != LDAP_SUCCESS ? r : LDAP_LOCAL_ERROR;
  }
  // Unbound on every path; the SASL client library is finalised after the connection that
  // used it is gone (the connection's SASL context belongs to it).
  struct Unbind {
    LDAP* ld;
    bool sasl = false;
    ~Unbind() {
      ldap_unbind_ext_s(ld, nullptr, nullptr);
      if (!sasl) return;
      std::lock_guard<std::mutex> lock(SaslMutex());
      sasl_client_done();
    }
  } unbind{ld};
  r = ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  if (r != LDAP_OPT_SUCCESS) {
    XLOG_ERROR("Cannot set LDAP_OPT_PROTOCOL_VERSION");
    return r;
  }
  if (!LimitWaits(ld)) return LDAP_OPT_ERROR;
  // The certificate rule and the TLS context belong to this connection: set library-wide,
  // one source's "never" would apply to another source's connection made at the same time.
  // A connection without TLS makes no context (a broken trust store then costs it nothing).
  const bool tls = (flags_ & kStartTLS) != 0 || url.rfind("ldaps://", 0) == 0;
  if (tls) {
    int require = (flags_ & kNoCertificateCheck) ? LDAP_OPT_X_TLS_NEVER : LDAP_OPT_X_TLS_DEMAND;
    r = ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &require);
    if (r != LDAP_OPT_SUCCESS) {
      XLOG_ERROR("Cannot set LDAP_OPT_X_TLS_REQUIRE_CERT");
      return r;
    }
    CopyTrustSettings(ld);
    int server = 0;
    r = ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &server);
    if (r != LDAP_OPT_SUCCESS) {
      XLOG_ERROR("Cannot set LDAP_OPT_X_TLS_NEWCTX");
      return r;
    }
  }
  // The connection is made by its first request: StartTLS, or else the bind.
  if (flags_ & kStartTLS) {
    const auto started = std::chrono::steady_clock::now();
    r = ldap_start_tls_s(ld, nullptr, nullptr);
    if (r != LDAP_SUCCESS && r != LDAP_OPERATIONS_ERROR) {
      XLOG_ERROR("LDAP start TLS error");
      return AfterWait(r, "StartTLS", started);
    }
  }
  const auto bindStarted = std::chrono::steady_clock::now();
  r = Bind(ld, url, &unbind.sasl);
  if (r != LDAP_SUCCESS) return AfterWait(r, "bind", bindStarted);

  LDAPMessage* result = nullptr;
  const std::string& base = q->dn.empty() ? base_ : q->dn;
  // No time-out argument: it would become the request's time limit too. The wait for the
  // result is bounded by the connection's LDAP_OPT_TIMEOUT instead.
  const auto searchStarted = std::chrono::steady_clock::now();
  r = ldap_search_ext_s(ld, base.c_str(), q->dn.empty() ? LDAP_SCOPE_SUBTREE : LDAP_SCOPE_BASE, q->filter.c_str(),
                        nullptr, 0, nullptr, nullptr, nullptr, q->sizeLimit, &result);
  if (!result) {
    XLOG_ERROR("LDAP search error");
    return r != LDAP_SUCCESS ? AfterWait(r, "search", searchStarted) : LDAP_LOCAL_ERROR;
  }
  for (LDAPMessage* e = ldap_first_entry(ld, result); e && !q->ShouldStop(); e = ldap_next_entry(ld, e)) {
    XContact::Builder builder;
    char* dn = ldap_get_dn(ld, e);
    const std::u16string id = dn ? FromUTF8(dn, std::strlen(dn)) : std::u16string();
    if (dn) ldap_memfree(dn);
    builder.SetId(id.data(), static_cast<uint32_t>(id.size()));
    BerElement* ber = nullptr;
    for (char* a = ldap_first_attribute(ld, e, &ber); a; a = ldap_next_attribute(ld, e, ber)) {
      const int32_t property = mapping_.PropertyOf(a);
      if (property != 0) {
        berval** values = ldap_get_values_len(ld, e, a);
        for (int i = 0; values && values[i]; ++i) {
          const std::u16string v = FromUTF8(values[i]->bv_val, values[i]->bv_len);
          builder.SetProperty(property, v.data(), static_cast<uint32_t>(v.size()));
        }
        if (values) ldap_value_free_len(values);
      }
      ldap_memfree(a);
    }
    if (ber) ber_free(ber, 0);
    if (q->query && !q->query->Match(builder.Contact(), ServiceFlags())) continue;
    builder.Report(q);
  }
  ldap_msgfree(result);
  return 0;
}

Active::Query::Query(Active* source, XContactImp::Query* query, std::string filter, std::string dn,
                     XContact::Handler* handler, int32_t limit)
    : Control(source, handler, limit), query(query), filter(std::move(filter)), dn(std::move(dn)),
      sizeLimit(limit == 0 ? -1 : limit), active_(source) {
  if (query) query->AddRef();
}

Active::Query::~Query() {
  if (query) query->Release();
}

void Active::Query::Run() { active_->Run(this); }

}  // namespace XContactImp

namespace XContact {

XError CreateActive(const char16_t* host, uint32_t hostLength, const char16_t* user, uint32_t userLength,
                    const char16_t* password, uint32_t passwordLength, const char16_t* base, uint32_t baseLength,
                    int32_t serviceFlags, uint32_t ldapFlags, const MappingEntry* entries, uint32_t count,
                    Service** rpService) {
  if (!XCommon::Installed()) {
    XLOG_ERROR("Not initialized");
    return XErrorCode::kNotInitialized;
  }
  if (!XOUT_IS_EMPTY(rpService, "rpService")) return XErrorCode::kInvalidArgument;
  using XCommonImp::ToUTF8;
  auto mapping = count == 0 ? XContactImp::MappingImp<XContactImp::XStringImpA>::Default()
                            : XContactImp::MappingImp<XContactImp::XStringImpA>(entries, count);
  auto* source =
      new XContactImp::Active(serviceFlags, ldapFlags, ToUTF8(host, hostLength), ToUTF8(user, userLength),
                              ToUTF8(password, passwordLength), ToUTF8(base, baseLength), std::move(mapping));
  source->SetStatus(kReady);
  *rpService = source;
  source->Start("LDAP directory");
  return XErrorCode::kOk;
}

}  // namespace XContact
