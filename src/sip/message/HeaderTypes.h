// The stack's header table: every standard header with its type number (its place in the
// table, Via first, User-to-User last), canonical spelling, compact form, whether it may
// carry several values and whether the parser splits its values at commas. Lookup by name
// ignores case and knows the compact forms; any other name is an extension header.
// Used by the parser, SipMessage and the application header store. Any thread (constant).
#pragma once

#include <cstddef>

#include "sip/base/Data.h"

namespace sip {

// X(enum name, canonical spelling, compact form or 0, multi-valued, split at commas, category, accessor)
#define SIP_HEADER_TABLE(X)                                                                        \
  X(Via, "Via", 'v', true, true, Via, h_Vias)                                                      \
  X(MaxForwards, "Max-Forwards", 0, false, false, UInt32Category, h_MaxForwards)                   \
  X(Route, "Route", 0, true, true, NameAddr, h_Routes)                                             \
  X(RecordRoute, "Record-Route", 0, true, true, NameAddr, h_RecordRoutes)                          \
  X(Path, "Path", 0, true, true, NameAddr, h_Paths)                                                \
  X(ServiceRoute, "Service-Route", 0, true, true, NameAddr, h_ServiceRoutes)                       \
  X(ProxyRequire, "Proxy-Require", 0, true, true, Token, h_ProxyRequires)                          \
  X(ProxyAuthenticate, "Proxy-Authenticate", 0, true, false, Auth, h_ProxyAuthenticates)           \
  X(Require, "Require", 0, true, true, Token, h_Requires)                                          \
  X(Contact, "Contact", 'm', true, true, NameAddr, h_Contacts)                                     \
  X(To, "To", 't', false, false, NameAddr, h_To)                                                   \
  X(From, "From", 'f', false, false, NameAddr, h_From)                                             \
  X(CallID, "Call-ID", 'i', false, false, CallId, h_CallId)                                        \
  X(CSeq, "CSeq", 0, false, false, CSeqCategory, h_CSeq)                                           \
  X(Subject, "Subject", 's', false, false, StringCategory, h_Subject)                              \
  X(Expires, "Expires", 0, false, false, ExpiresCategory, h_Expires)                               \
  X(SessionExpires, "Session-Expires", 'x', false, false, ExpiresCategory, h_SessionExpires)       \
  X(MinSE, "Min-SE", 0, false, false, ExpiresCategory, h_MinSE)                                    \
  X(Accept, "Accept", 0, true, true, Mime, h_Accepts)                                              \
  X(AcceptEncoding, "Accept-Encoding", 0, true, true, Token, h_AcceptEncodings)                    \
  X(AcceptLanguage, "Accept-Language", 0, true, true, Token, h_AcceptLanguages)                    \
  X(AlertInfo, "Alert-Info", 0, true, true, GenericUri, h_AlertInfos)                              \
  X(Allow, "Allow", 0, true, true, Token, h_Allows)                                                \
  X(AuthenticationInfo, "Authentication-Info", 0, false, false, Auth, h_AuthenticationInfo)        \
  X(CallInfo, "Call-Info", 0, true, true, GenericUri, h_CallInfos)                                 \
  X(ContentDisposition, "Content-Disposition", 0, false, false, Token, h_ContentDisposition)       \
  X(ContentEncoding, "Content-Encoding", 'e', false, false, Token, h_ContentEncoding)              \
  X(ContentLanguage, "Content-Language", 0, true, true, Token, h_ContentLanguages)                 \
  X(ContentTransferEncoding, "Content-Transfer-Encoding", 0, false, false, StringCategory,         \
    h_ContentTransferEncoding)                                                                     \
  X(ContentType, "Content-Type", 'c', false, false, Mime, h_ContentType)                           \
  X(ContentLength, "Content-Length", 'l', false, false, UInt32Category, h_ContentLength)           \
  X(Date, "Date", 0, false, false, StringCategory, h_Date)                                         \
  X(ErrorInfo, "Error-Info", 0, true, true, GenericUri, h_ErrorInfos)                              \
  X(InReplyTo, "In-Reply-To", 0, false, false, StringCategory, h_InReplyTo)                        \
  X(MinExpires, "Min-Expires", 0, false, false, ExpiresCategory, h_MinExpires)                     \
  X(MIMEVersion, "MIME-Version", 0, false, false, StringCategory, h_MIMEVersion)                   \
  X(Organization, "Organization", 0, false, false, StringCategory, h_Organization)                 \
  X(Priority, "Priority", 0, false, false, Token, h_Priority)                                      \
  X(ProxyAuthorization, "Proxy-Authorization", 0, true, false, Auth, h_ProxyAuthorizations)        \
  X(ReplyTo, "Reply-To", 0, false, false, NameAddr, h_ReplyTo)                                     \
  X(RetryAfter, "Retry-After", 0, false, false, ExpiresCategory, h_RetryAfter)                     \
  X(Server, "Server", 0, false, false, StringCategory, h_Server)                                   \
  X(SIPETag, "SIP-ETag", 0, false, false, Token, h_SIPETag)                                        \
  X(SIPIfMatch, "SIP-If-Match", 0, false, false, Token, h_SIPIfMatch)                              \
  X(Supported, "Supported", 'k', true, true, Token, h_Supporteds)                                  \
  X(Timestamp, "Timestamp", 0, false, false, StringCategory, h_Timestamp)                          \
  X(Unsupported, "Unsupported", 0, true, true, Token, h_Unsupporteds)                              \
  X(UserAgent, "User-Agent", 0, false, false, StringCategory, h_UserAgent)                         \
  X(Warning, "Warning", 0, true, true, WarningCategory, h_Warnings)                                 \
  X(WWWAuthenticate, "WWW-Authenticate", 0, true, false, Auth, h_WWWAuthenticates)                 \
  X(Authorization, "Authorization", 0, true, false, Auth, h_Authorizations)                        \
  X(AllowEvents, "Allow-Events", 0, true, true, Token, h_AllowEvents)                              \
  X(Event, "Event", 'o', false, false, Token, h_Event)                                             \
  X(SubscriptionState, "Subscription-State", 0, false, false, Token, h_SubscriptionState)          \
  X(ReferTo, "Refer-To", 'r', false, false, NameAddr, h_ReferTo)                                   \
  X(ReferredBy, "Referred-By", 'b', false, false, NameAddr, h_ReferredBy)                          \
  X(ReferSub, "Refer-Sub", 0, false, false, Token, h_ReferSub)                                     \
  X(Replaces, "Replaces", 0, false, false, CallId, h_Replaces)                                     \
  X(Join, "Join", 0, false, false, CallId, h_Join)                                                 \
  X(TargetDialog, "Target-Dialog", 0, false, false, CallId, h_TargetDialog)                        \
  X(SecurityClient, "Security-Client", 0, true, true, Token, h_SecurityClients)                    \
  X(SecurityServer, "Security-Server", 0, true, true, Token, h_SecurityServers)                    \
  X(SecurityVerify, "Security-Verify", 0, true, true, Token, h_SecurityVerifies)                   \
  X(RSeq, "RSeq", 0, false, false, UInt32Category, h_RSeq)                                         \
  X(RAck, "RAck", 0, false, false, RAckCategory, h_RAck)                                           \
  X(Reason, "Reason", 0, true, true, Token, h_Reasons)                                             \
  X(Privacy, "Privacy", 0, true, true, Token, h_Privacies)                                         \
  X(RequestDisposition, "Request-Disposition", 0, true, true, Token, h_RequestDispositions)        \
  X(PMediaAuthorization, "P-Media-Authorization", 0, true, true, Token, h_PMediaAuthorizations)    \
  X(PAssertedIdentity, "P-Asserted-Identity", 0, true, true, NameAddr, h_PAssertedIdentities)      \
  X(PPreferredIdentity, "P-Preferred-Identity", 0, true, true, NameAddr, h_PPreferredIdentities)   \
  X(AcceptContact, "Accept-Contact", 0, true, true, Token, h_AcceptContacts)                       \
  X(RejectContact, "Reject-Contact", 0, true, true, Token, h_RejectContacts)                       \
  X(PAssociatedUri, "P-Associated-URI", 0, true, true, NameAddr, h_PAssociatedUris)                \
  X(PCalledPartyId, "P-Called-Party-ID", 0, false, false, NameAddr, h_PCalledPartyId)              \
  X(RemotePartyId, "Remote-Party-ID", 0, true, true, NameAddr, h_RemotePartyIds)                   \
  X(HistoryInfo, "History-Info", 0, true, true, NameAddr, h_HistoryInfos)                          \
  X(PAccessNetworkInfo, "P-Access-Network-Info", 0, true, true, StringCategory,                    \
    h_PAccessNetworkInfos)                                                                         \
  X(PVisitedNetworkID, "P-Visited-Network-ID", 0, true, true, StringCategory,                      \
    h_PVisitedNetworkIDs)                                                                          \
  X(Identity, "Identity", 'y', false, false, StringCategory, h_Identity)                           \
  X(IdentityInfo, "Identity-Info", 0, false, false, GenericUri, h_IdentityInfo)                    \
  X(Cookie, "Cookie", 0, true, false, StringCategory, h_Cookies)                                   \
  X(UserToUser, "User-to-User", 0, true, true, StringCategory, h_UserToUsers)

struct Headers {
#define SIP_HEADER_ENUM(e, name, compact, multi, split, category, accessor) e,
  enum Type { UNKNOWN = -1, SIP_HEADER_TABLE(SIP_HEADER_ENUM) MAX_HEADERS };
#undef SIP_HEADER_ENUM

  // Type of a header name (ignoring case; one-letter compact forms included); UNKNOWN for
  // an extension header.
  static Type getType(const char* name, size_t length);
  static Type getType(const Data& name) { return getType(name.data(), name.size()); }
  // Canonical spelling ("Call-ID", "WWW-Authenticate"); empty for UNKNOWN.
  static const Data& getHeaderName(int type);
  // Inline: the parser asks both for every header line it reads.
  static bool isMulti(int type) { return isValid(type) && kMulti[type]; }
  static bool isCommaTokenizing(int type) { return isValid(type) && kSplit[type]; }
  static char getCompactForm(int type);
  static bool isValid(int type) { return type >= 0 && type < MAX_HEADERS; }

 private:
#define SIP_HEADER_MULTI(e, name, compact, multi, split, category, accessor) multi,
#define SIP_HEADER_SPLIT(e, name, compact, multi, split, category, accessor) split,
  static constexpr bool kMulti[MAX_HEADERS] = {SIP_HEADER_TABLE(SIP_HEADER_MULTI)};
  static constexpr bool kSplit[MAX_HEADERS] = {SIP_HEADER_TABLE(SIP_HEADER_SPLIT)};
#undef SIP_HEADER_MULTI
#undef SIP_HEADER_SPLIT
};

}  // namespace sip
