#include "platform/ldap_library/ldap_library.h"

#include <ldap.h>
#include <sasl/sasl.h>

#include "platform/lazy_library/lazy_library.h"

namespace qtx::platform {
namespace {
LazyLibrary& Ldap() {
  static LazyLibrary library("libldap", {"libldap-2.5.so.0", "libldap.so"});
  return library;
}

LazyLibrary& Lber() {
  static LazyLibrary library("liblber", {"liblber-2.5.so.0", "liblber.so"});
  return library;
}

LazyLibrary& Sasl() {
  static LazyLibrary library("libsasl2", {"libsasl2.so.2", "libsasl2.so"});
  return library;
}
}  // namespace

bool LdapLoaded() { return Ldap().Loaded(); }

}  // namespace qtx::platform

extern "C" {

VORLAN_FORWARD(qtx::platform::Ldap, int, ldap_initialize, (LDAP * *ld, const char* url), (ld, url), LDAP_LOCAL_ERROR)
VORLAN_FORWARD(qtx::platform::Ldap, int, ldap_set_option, (LDAP * ld, int option, const void* value),
               (ld, option, value), LDAP_OPT_ERROR)
VORLAN_FORWARD(qtx::platform::Ldap, int, ldap_get_option, (LDAP * ld, int option, void* value), (ld, option, value),
               LDAP_OPT_ERROR)
VORLAN_FORWARD(qtx::platform::Ldap, int, ldap_start_tls_s, (LDAP * ld, LDAPControl** server, LDAPControl** client),
               (ld, server, client), LDAP_LOCAL_ERROR)
VORLAN_FORWARD(qtx::platform::Ldap, int, ldap_sasl_bind_s,
               (LDAP * ld, const char* dn, const char* mechanism, struct berval* credentials, LDAPControl** server,
                LDAPControl** client, struct berval** serverCredentials),
               (ld, dn, mechanism, credentials, server, client, serverCredentials), LDAP_LOCAL_ERROR)
VORLAN_FORWARD(qtx::platform::Ldap, int, ldap_sasl_interactive_bind_s,
               (LDAP * ld, const char* dn, const char* mechanism, LDAPControl** server, LDAPControl** client,
                unsigned flags, LDAP_SASL_INTERACT_PROC* interact, void* defaults),
               (ld, dn, mechanism, server, client, flags, interact, defaults), LDAP_LOCAL_ERROR)
VORLAN_FORWARD(qtx::platform::Ldap, int, ldap_search_ext_s,
               (LDAP * ld, const char* base, int scope, const char* filter, char** attributes, int attributesOnly,
                LDAPControl** server, LDAPControl** client, struct timeval* timeout, int sizeLimit,
                LDAPMessage** result),
               (ld, base, scope, filter, attributes, attributesOnly, server, client, timeout, sizeLimit, result),
               LDAP_LOCAL_ERROR)
VORLAN_FORWARD(qtx::platform::Ldap, LDAPMessage*, ldap_first_entry, (LDAP * ld, LDAPMessage* chain), (ld, chain),
               nullptr)
VORLAN_FORWARD(qtx::platform::Ldap, LDAPMessage*, ldap_next_entry, (LDAP * ld, LDAPMessage* entry), (ld, entry),
               nullptr)
VORLAN_FORWARD(qtx::platform::Ldap, char*, ldap_get_dn, (LDAP * ld, LDAPMessage* entry), (ld, entry), nullptr)
VORLAN_FORWARD(qtx::platform::Ldap, char*, ldap_first_attribute, (LDAP * ld, LDAPMessage* entry, BerElement** ber),
               (ld, entry, ber), nullptr)
VORLAN_FORWARD(qtx::platform::Ldap, char*, ldap_next_attribute, (LDAP * ld, LDAPMessage* entry, BerElement* ber),
               (ld, entry, ber), nullptr)
VORLAN_FORWARD(qtx::platform::Ldap, struct berval**, ldap_get_values_len,
               (LDAP * ld, LDAPMessage* entry, const char* target), (ld, entry, target), nullptr)
VORLAN_FORWARD_VOID(qtx::platform::Ldap, ldap_value_free_len, (struct berval * *values), (values))
VORLAN_FORWARD_VOID(qtx::platform::Ldap, ldap_memfree, (void* p), (p))
VORLAN_FORWARD(qtx::platform::Ldap, int, ldap_msgfree, (LDAPMessage * message), (message), LDAP_LOCAL_ERROR)
VORLAN_FORWARD(qtx::platform::Ldap, int, ldap_unbind_ext_s, (LDAP * ld, LDAPControl** server, LDAPControl** client),
               (ld, server, client), LDAP_LOCAL_ERROR)
VORLAN_FORWARD_VOID(qtx::platform::Lber, ber_free, (BerElement * ber, int freeBuffer), (ber, freeBuffer))
VORLAN_FORWARD(qtx::platform::Sasl, int, sasl_client_init, (const sasl_callback_t* callbacks), (callbacks), SASL_FAIL)
VORLAN_FORWARD(qtx::platform::Sasl, int, sasl_client_done, (void), (), SASL_FAIL)

}  // extern "C"
