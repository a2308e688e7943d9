// The user's region (two-letter territory of the locale), from LC_ALL, LC_MESSAGES or LANG
// in that order, as the C library reads them. Callable from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// "en_US.UTF-8" -> "US"; "C", "POSIX", a locale without territory or a malformed one -> "".
std::string RegionFromLocaleName(const std::string& locale);
// The region of the first of LC_ALL, LC_MESSAGES, LANG that is set and not empty.
std::string GetLocaleRegion();
// Copies the region into buffer as a NUL-terminated text, never more than capacity bytes;
// answers the region's full length so that a short buffer can be recognised.
size_t CopyLocaleRegion(char* buffer, size_t capacity);

}  // namespace platform
