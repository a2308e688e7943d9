// The file-transfer description of one MSRP media line (RFC 5547): file-transfer-id,
// file-selector, file-date, file-range and the direction. An MSRP call owns one and writes it
// into its SDP; FileTransfer fills it for an outgoing offer and keeps a copy of an incoming
// one. A plain value without a lock; its owner serialises access.
#pragma once

#include <cstdint>
#include <ostream>

#include "sip/base/Data.h"
#include "sip/message/SdpContents.h"

namespace qtx {

class MsrpFileMedium {
 public:
  using Medium = sip::SdpContents::Session::Medium;

  // Hash types of the selector (DigestTypeEnum_tag values that SDP can carry).
  static constexpr int32_t kHashMd5 = 0;
  static constexpr int32_t kHashSha1 = 1;
  static constexpr int32_t kHashNone = 255;

  // Directions, seen from the offerer.
  static constexpr int32_t kOffererSends = 0;     // "sendonly" in the offer
  static constexpr int32_t kOffererReceives = 1;  // "recvonly" in the offer

  struct FileSelector {
    bool empty = true;            // false once any selector was set
    sip::Data name;               // decoded (no percent escapes)
    bool hasSize = false;
    uint64_t size = 0;
    int32_t hashType = kHashNone;  // 0 MD5, 1 SHA-1, 255 none
    sip::Data hashAlgorithm;      // as written in the SDP, e.g. "sha-1"
    sip::Data hash;               // raw bytes
    sip::Data type;               // MIME type with its parameters

    void Clear();
  };

  struct FileDate {
    bool empty = true;
    sip::Data creation;      // date-time texts without the quotes
    sip::Data modification;
    sip::Data read;

    void Clear();
  };

  struct FileRange {
    bool empty = true;
    bool hasStop = false;  // false: open range ("*")
    uint64_t start = 0;    // 1-based byte positions
    uint64_t stop = 0;

    void Clear();
  };

  MsrpFileMedium();
  MsrpFileMedium(const MsrpFileMedium& other);
  MsrpFileMedium& operator=(const MsrpFileMedium& other);
  virtual ~MsrpFileMedium();

  // Reads the file attributes of a received offer: 0, or -2 with valid left false.
  int LoadFromMedium(const Medium& medium);
  // Replaces the file attributes and the direction of the medium; always 0.
  int WriteToMedium(Medium& medium, bool asOfferer) const;
  // 1: "sha-1" and hash type 1; 0: "md5" and 0; anything else clears the algorithm, 255.
  // The hash bytes stay as they are.
  void SetHashType(int digestType);
  // A new random version-4 UUID in its 36-character lower-case form.
  void GenerateTransferId();

  // Attribute value texts as WriteToMedium writes them.
  sip::Data SelectorText() const;
  sip::Data DateText() const;
  sip::Data RangeText() const;

  // Value parsers (the part after "attribute:"); each clears its target first.
  static int ParseSelector(const sip::Data& value, FileSelector& selector);
  static int ParseDate(const sip::Data& value, FileDate& date);
  static int ParseRange(const sip::Data& value, FileRange& range);

  bool valid = false;       // set by a successful load or by an outgoing set-up
  int32_t direction = kOffererSends;
  sip::Data fileTransferId;
  FileSelector selector;
  FileDate date;
  FileRange range;
};

// Multi-line dump for the log ("NOT VALID" for an invalid medium).
std::ostream& operator<<(std::ostream& out, const MsrpFileMedium& medium);

}  // namespace qtx
