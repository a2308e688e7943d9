// The process-wide store of retained secrets: the local ZID and one record per verified peer,
// kept in memory and in a text file. Callers lock mutex() around every use of the records and
// around store(); load() runs from the constructor before the cache is shared.
#pragma once

#include <cstdio>
#include <map>
#include <optional>

#include "sip/base/Data.h"
#include "sip/base/Mutex.h"
#include "zrtp/zid_record.h"

namespace zrtp {

class ZIDCache {
 public:
  // A random local ZID, then load(). An empty name means no file.
  explicit ZIDCache(const sip::Data& fileName);
  virtual ~ZIDCache() = default;
  ZIDCache(const ZIDCache&) = delete;
  ZIDCache& operator=(const ZIDCache&) = delete;

  // Replaces the records (and the local ZID when line 1 is good) from the file. Every problem
  // is logged; what could be read stays.
  void load();
  // Rewrites the file in place; records whose RS1 has expired (-infinity) are left out.
  void store();

  bool contains(const ZID& zid) const;
  // The record of the ZID, created (with unusable secrets) when there is none.
  ZIDRecord& getRecord(const ZID& zid);
  std::optional<ZIDRecord> find(const ZID& zid) const;
  void erase(const ZID& zid);
  const ZID& localZid() const { return localZid_; }
  sip::Mutex& mutex() { return mutex_; }
  // The cache file opened for writing (replacing it) or for reading; null when it cannot be.
  FILE* open(bool forWriting);

 private:
  ZID localZid_{};
  std::map<ZID, ZIDRecord> records_;
  sip::Data fileName_;
  sip::Mutex mutex_;
};

// Lenient Base64 reading of the cache file: characters outside the alphabets are skipped,
// "-" and "_" count as "+" and "/", and "=" or "." ends the value.
std::string DecodeCacheBase64(const std::string& text);
// An expiry field: "+INF", "-INF" or an ISO 8601 extended local time; -infinity (after an
// error line) for anything else.
boost::posix_time::ptime LoadExpiry(const std::string& text);
std::string StoreExpiry(const boost::posix_time::ptime& expiry);

}  // namespace zrtp
