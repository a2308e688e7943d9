// ZID cache file (zid_cache.h). Line 1 is the local ZID; every further line is one record,
// five Base64 / expiry fields each followed by "|", lines ended by CRLF.
#include "zrtp/zid_cache.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "sip/base/Log.h"
#include "sip/base/ParseBuffer.h"
#include "sip/base/ParseException.h"
#include "utils/base/byte_encoding.h"
#include "zrtp/codes.h"

namespace zrtp {
namespace {

constexpr size_t kMaxLine = 510;

std::string Encode(const uint8_t* data, size_t length) {
  return qtx::utils::Base64Encode(std::string(reinterpret_cast<const char*>(data), length));
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

std::string ToString(const sip::Data& d) { return std::string(d.c_str(), d.size()); }

// Reads one line of at most kMaxLine characters; false at the end of the file. A longer
// line is read to its end and handed back empty, so its tail is never taken for a line of
// its own and the line fails the checks as a whole.
bool ReadLine(FILE* file, std::string& line) {
  char buffer[kMaxLine + 1];
  if (std::fgets(buffer, sizeof buffer, file) == nullptr) return false;
  line.assign(buffer, std::strlen(buffer));
  if (line.size() == kMaxLine && line.back() != '\n') {
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
    }
    line.clear();
  }
  return true;
}

}  // namespace

std::string DecodeCacheBase64(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=' || c == '.') break;
    const int v = Base64Value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  return out;
}

boost::posix_time::ptime LoadExpiry(const std::string& text) {
  if (text == "+INF") return boost::posix_time::ptime(boost::posix_time::pos_infin);
  if (text == "-INF") return boost::posix_time::ptime(boost::posix_time::neg_infin);
  try {
    return boost::posix_time::from_iso_extended_string(text);
  } catch (const std::exception&) {
    ZRTP_ERROR("RS1Expiry not parsable");
  }
  return boost::posix_time::ptime(boost::posix_time::neg_infin);
}

std::string StoreExpiry(const boost::posix_time::ptime& expiry) {
  if (expiry.is_pos_infinity()) return "+INF";
  if (expiry.is_neg_infinity()) return "-INF";
  return boost::posix_time::to_iso_extended_string(expiry);
}

ZIDCache::ZIDCache(const sip::Data& fileName) : fileName_(fileName) {
  RandomBytes(localZid_.data(), localZid_.size());
  load();
}

FILE* ZIDCache::open(bool forWriting) { return std::fopen(fileName_.c_str(), forWriting ? "wb" : "rb"); }

void ZIDCache::load() {
  if (fileName_.empty()) {
    ZRTP_DEBUG("Not loading ZID Cache (empty file name)");
    return;
  }
  ZRTP_DEBUG("Loading ZID cache from " << fileName_);
  records_.clear();
  FILE* file = open(false);
  if (file == nullptr) {
    ZRTP_DEBUG("Could not open the cache file at " << fileName_);
    return;
  }
  std::string line;
  if (!ReadLine(file, line)) {
    ZRTP_DEBUG("Empty ZID cache");
    std::fclose(file);
    return;
  }
  const std::string local = DecodeCacheBase64(line);
  if (local.size() != localZid_.size()) {
    ZRTP_ERROR("Invalid local ZID value in ZID cache");
    std::fclose(file);
    return;
  }
  std::memcpy(localZid_.data(), local.data(), localZid_.size());
  ZRTP_DEBUG("Local ZID (from ZID cache): " << HexDump(localZid_.data(), localZid_.size()));

  for (unsigned lineNumber = 1; ReadLine(file, line); ++lineNumber) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    std::string fields[5];
    try {
      sip::ParseBuffer pb(line.data(), line.size(), "ZID cache");
      for (auto& field : fields) {
        while (!pb.eof() && std::strchr(" \t\r\n", pb.peek()) != nullptr) pb.skipChar();
        const char* start = pb.position();
        pb.skipToChar('|');
        field = ToString(pb.data(start));
        if (!pb.eof()) pb.skipChar();
      }
    } catch (const sip::ParseException&) {
      ZRTP_ERROR("ZID Cache error on line " << lineNumber);
      continue;
    }
    const std::string zid = DecodeCacheBase64(fields[0]);
    const std::string rs1 = DecodeCacheBase64(fields[1]);
    const std::string rs2 = DecodeCacheBase64(fields[3]);
    bool good = true;
    boost::posix_time::ptime rs1Expiry(boost::posix_time::neg_infin);
    boost::posix_time::ptime rs2Expiry(boost::posix_time::neg_infin);
    if (zid.size() != 12) {
      ZRTP_ERROR("ZID size incorrect");
      good = false;
    } else if (rs1.size() != 32) {
      ZRTP_ERROR("RS1 size incorrect");
      good = false;
    } else {
      rs1Expiry = LoadExpiry(fields[2]);
      if (rs2.size() != 32) {
        ZRTP_ERROR("RS2 size incorrect");
        good = false;
      } else {
        rs2Expiry = LoadExpiry(fields[4]);
      }
    }
    if (!good) {
      ZRTP_ERROR("ZID Cache bad syntax on line " << lineNumber);
      continue;
    }
    if (rs1Expiry.is_neg_infinity() && rs2Expiry.is_neg_infinity()) {
      ZRTP_ERROR("Ignoring ZID entry on line " << lineNumber << " (zero expiry on both fields)");
      continue;
    }
    ZID key;
    std::memcpy(key.data(), zid.data(), key.size());
    ZIDRecord record(key);
    std::memcpy(record.rs1.data, rs1.data(), 32);
    record.rs1.length = 32;
    std::memcpy(record.rs2.data, rs2.data(), 32);
    record.rs2.length = 32;
    record.rs1Expiry = rs1Expiry;
    record.rs2Expiry = rs2Expiry;
    records_.emplace(key, record);  // an earlier line of the same ZID wins
  }
  ZRTP_DEBUG("Loaded " << records_.size() << " entries from the ZID cache");
  std::fclose(file);
}

void ZIDCache::store() {
  if (fileName_.empty()) {
    ZRTP_DEBUG("Not storing ZID cache (empty file name)");
    return;
  }
  ZRTP_DEBUG("Storing ZID cache in " << fileName_);
  // Written beside the cache and renamed over it, so a failed write (a full disk shows only
  // at close) leaves the old retained secrets in place instead of an empty file.
  const std::string temporary = fileName_.c_str() + std::string(".tmp");
  // Created for the owner alone: the file holds RS1 and RS2 in the clear.
  std::remove(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (file == nullptr && fd >= 0) ::close(fd);
  if (file == nullptr) {
    ZRTP_ERROR("Can't open ZID cache file for writing: " << fileName_);
    return;
  }
  std::string text = Encode(localZid_.data(), localZid_.size()) + "\r\n";
  for (const auto& [zid, record] : records_) {
    if (record.rs1Expiry.is_neg_infinity()) continue;
    text += Encode(zid.data(), zid.size()) + "|";
    text += Encode(record.rs1.data, static_cast<size_t>(std::min<uint64_t>(record.rs1.length, 64))) + "|";
    text += StoreExpiry(record.rs1Expiry) + "|";
    text += Encode(record.rs2.data, static_cast<size_t>(std::min<uint64_t>(record.rs2.length, 64))) + "|";
    text += StoreExpiry(record.rs2Expiry) + "|\r\n";
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), fileName_.c_str()) != 0) {
    ZRTP_ERROR("Could not write the ZID cache file: " << fileName_);
    std::remove(temporary.c_str());
    return;
  }
  ZRTP_DEBUG("Stored " << records_.size() << " ZIDs in the ZID Cache");
}

bool ZIDCache::contains(const ZID& zid) const { return records_.count(zid) != 0; }

ZIDRecord& ZIDCache::getRecord(const ZID& zid) {
  auto it = records_.find(zid);
  if (it == records_.end()) it = records_.emplace(zid, ZIDRecord(zid)).first;
  return it->second;
}

std::optional<ZIDRecord> ZIDCache::find(const ZID& zid) const {
  auto it = records_.find(zid);
  if (it == records_.end()) return std::nullopt;
  return it->second;
}

void ZIDCache::erase(const ZID& zid) { records_.erase(zid); }

}  // namespace zrtp
