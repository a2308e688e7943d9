// libldap opened by the first call into it, not before; a handle made through the forwarders
// takes and gives back options and ends as libldap's own does.
#include "platform/ldap_library/ldap_library.h"

#include <gtest/gtest.h>
#include <ldap.h>
#include <sasl/sasl.h>

namespace {

TEST(LdapLibrary, IsOpenedByTheFirstCallAndItsHandlesWork) {
  EXPECT_FALSE(qtx::platform::LdapLoaded());
  LDAP* ld = nullptr;
  // No connection is made before the first operation: a port nothing listens on will do.
  ASSERT_EQ(ldap_initialize(&ld, "ldap://127.0.0.1:9"), LDAP_SUCCESS);
  ASSERT_NE(ld, nullptr);
  EXPECT_TRUE(qtx::platform::LdapLoaded());
  const int version = LDAP_VERSION3;
  EXPECT_EQ(ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version), LDAP_OPT_SUCCESS);
  int read = 0;
  EXPECT_EQ(ldap_get_option(ld, LDAP_OPT_PROTOCOL_VERSION, &read), LDAP_OPT_SUCCESS);
  EXPECT_EQ(read, LDAP_VERSION3);
  char* uri = nullptr;
  ASSERT_EQ(ldap_get_option(ld, LDAP_OPT_URI, &uri), LDAP_OPT_SUCCESS);
  EXPECT_STREQ(uri, "ldap://127.0.0.1:9");
  ldap_memfree(uri);
  EXPECT_EQ(ldap_unbind_ext_s(ld, nullptr, nullptr), LDAP_SUCCESS);
  EXPECT_EQ(sasl_client_init(nullptr), SASL_OK);
  sasl_client_done();
}

}  // namespace
