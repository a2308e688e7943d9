// How the tests start Debian's chromium headless: a profile folder of the test's own, no
// first-run, extension, update or background traffic, and no sandbox when run as root (its
// sandbox refuses to). The page's address and any further switches follow.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

inline constexpr char kChromium[] = "/usr/bin/chromium";

inline std::vector<std::string> HeadlessChromiumArguments(const std::string& profile) {
  std::vector<std::string> arguments = {kChromium,
                                        "--headless",
                                        "--disable-gpu",
                                        "--no-first-run",
                                        "--no-default-browser-check",
                                        "--disable-extensions",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--user-data-dir=" + profile};
  if (::geteuid() == 0) arguments.push_back("--no-sandbox");
  return arguments;
}
