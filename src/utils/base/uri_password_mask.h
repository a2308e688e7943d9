// Passwords in the user part of addresses ("sip:bob:secret@host", "http://u:secret@host")
// replaced by "***" in a text bound for a log: a dialled address or a request line may carry
// one, and a log line must never. Any thread; allocates only when there is one to mask.
#pragma once

#include <string>
#include <string_view>

namespace qtx::utils {

inline constexpr char kPasswordMask[] = "***";

// True when text holds such a password; masked then holds the text with every one of them
// replaced (masked is left alone otherwise).
bool MaskUriPasswords(std::string_view text, std::string& masked);
// The text with every such password replaced.
std::string UriPasswordsMasked(std::string_view text);

}  // namespace qtx::utils
