// libldap, liblber and libsasl2 opened on first use: the functions of theirs this program
// calls are defined in ldap_library.cpp and forwarded to the library, which the first call
// (an LDAP directory's first search or bind) opens; code calls them as <ldap.h> and
// <sasl/sasl.h> declare. A library that cannot be opened answers as a failed call
// (LDAP_LOCAL_ERROR, SASL_FAIL, no entry) and the log says why. Any thread.
#pragma once

namespace qtx::platform {

// Whether a call opened libldap; opens nothing.
bool LdapLoaded();

}  // namespace qtx::platform
