// A ZRTP identifier (RFC 6189 §4.2) as the engine's events show it: 24 lowercase hex digits.
#pragma once

#include <cstdio>
#include <string>

#include "zrtp/zid_record.h"

namespace sipenginetest {

inline std::string ZidText(const zrtp::ZID& zid) {
  std::string out;
  char two[3];
  for (uint8_t b : zid) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

}  // namespace sipenginetest
