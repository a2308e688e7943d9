// Who owns the other end of a loopback TCP connection: the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG, inet_diag) and, where those are missing or refuse, the uid column of
// /proc/net/tcp and /proc/net/tcp6. SO_PEERCRED works on Unix sockets only, and the local
// endpoints speak TCP on 127.0.0.1. Any thread; no state.
#pragma once

#include <sys/types.h>

#include <string>

enum class ePeerOwnerSource_tag : int {
  kNone = 0,               // no source could tell
  kSocketDiagnostics = 1,  // NETLINK_SOCK_DIAG answered
  kProcNetTcp = 2,         // the matching row of /proc/net/tcp or tcp6
};

// Which sources a lookup may ask (tests leave the diagnostics out to reach the procfs path).
enum class ePeerLookup_tag : int { kAll = 0, kProcfsOnly = 1, kDiagnosticsOnly = 2 };

struct PeerOwner {
  ePeerOwnerSource_tag source = ePeerOwnerSource_tag::kNone;
  uid_t uid = static_cast<uid_t>(-1);
  bool Found() const { return source != ePeerOwnerSource_tag::kNone; }
};

const char* PeerOwnerSourceName(ePeerOwnerSource_tag source);

// The owner of the socket at the other end of the connected TCP socket fd.
PeerOwner FindSocketPeerOwner(int fd, ePeerLookup_tag lookup = ePeerLookup_tag::kAll);
