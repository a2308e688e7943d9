// The engine's version texts and its HTTP/SIP/RTSP/IAX2 user agent (product word + version).
// Read by the log banners, the STUN SOFTWARE value, the SIP call manager, the RTSP client
// and the IAX2 manager; set by the host through qtxSetUserAgentProduct. Any thread.
#pragma once

#include <string>

namespace qtx {

inline constexpr const char* kEngineVersion = "v2.10.20.14";
inline constexpr const char* kEngineCommitDate =
    "Library last commit date : 2026-04-06 16:58:01 +0000";
inline constexpr const char* kDefaultUserAgentProduct = "Vorlan";

// Stores the product word (null or empty: "Vorlan"), rebuilds the user agent and hands it to
// the HTTP transfer manager as the User-Agent of every transfer.
void SetUserAgentProduct(const char* product);
// Product word, a blank and the engine version ("Vorlan v2.10.20.14" by default).
std::string GetUserAgent();
std::string GetUserAgentProduct();

}  // namespace qtx
