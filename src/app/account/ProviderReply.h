// The fetch that the provider requests share (account balance, call rate): one HTTP GET of an
// expanded URL template and the provider's XML reply, "options" with the values or "error"
// with the server's message, read into the request's data object and its error record. Runs
// on the request's worker thread and touches only what it is given.
#pragma once

#include <functional>
#include <string>

#include "app/base/DetailedError.h"
#include "app/framework/Persistent.h"

// The layer codes of a reply the application could not use (layer EERROR_LAYER_APPLICATION);
// a failed transfer records the HTTP status or the transfer library's error number under
// layer EERROR_LAYER_HTTP.
enum eProviderReplyCode_tag : int {
  EPROVIDER_REPLY_SERVER_ERROR = 7,
  EPROVIDER_REPLY_NO_XML = 9,
  EPROVIDER_REPLY_UNEXPECTED_ROOT = 10,
};
// The transfer library's "unsupported protocol": the code of a URL that is not http or https,
// which is never fetched (the library would read a "file:" URL from the local disk).
constexpr int kProviderReplyNotSent = 1;

// Substitutes value, percent-encoded, for every placeholder in text.
void ExpandProviderPlaceholder(std::u16string& text, const std::u16string& placeholder, const std::u16string& value);

// subject opens the log lines ("Account balance" → "Account balance : HTTP error."). data
// loads the reply's values; serverMessage gives the error text of a reply "error" once they
// are loaded. The error record is only ever set, never cleared.
void FetchProviderReply(const char16_t* subject, const std::u16string& url, CPersistent& data,
                        CDetailedErrorNoAPI& error, const std::function<std::u16string()>& serverMessage);
