// Hash chain and retained-secret record (zid_record.h); randomness and SHA-256 from the library's crypto primitives.
#include "zrtp/zid_record.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <stdexcept>

#include "zrtp/crypto.h"

namespace zrtp {

void RandomBytes(uint8_t* out, size_t length) { Crypto::randomBytes(out, length); }

void Sha256(const uint8_t* data, size_t length, uint8_t* out) { Crypto::sha256(out, data, length); }

HashChain::HashChain() {
  RandomBytes(H0, sizeof H0);
  Sha256(H0, sizeof H0, H1);
  Sha256(H1, sizeof H1, H2);
  Sha256(H2, sizeof H2, H3);
}

ZIDRecord::ZIDRecord(const ZID& id)
    : zid(id), rs1Expiry(boost::posix_time::neg_infin), rs2Expiry(boost::posix_time::neg_infin) {
  RandomBytes(rs1.data, 32);
  rs1.length = 32;
  RandomBytes(rs2.data, 32);
  rs2.length = 32;
}

void ZIDRecord::setRS1(const Buffer64& secret, uint32_t interval) {
  rs2 = rs1;
  rs2Expiry = rs1Expiry;
  rs1 = secret;
  if (interval == 0) {
    rs1Expiry = boost::posix_time::ptime(boost::posix_time::neg_infin);
  } else if (interval == 0xFFFFFFFFu) {
    rs1Expiry = boost::posix_time::ptime(boost::posix_time::pos_infin);
  } else {
    rs1Expiry = boost::posix_time::microsec_clock::local_time() +
                boost::posix_time::seconds(static_cast<long>(interval & 0x7FFFFFFFu));
  }
}

}  // namespace zrtp
