// The MIME types an MSRP chat endpoint accepts (RFC 4975 section 8.6): types taken directly
// ("accept-types") and types taken only inside a message/CPIM wrapper
// ("accept-wrapped-types"). Each SIP account keeps one for its chat sessions and each MSRP
// call one for its own side and one for its peer's offer. A plain value; no lock, its owner
// serialises access.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sip/base/Data.h"
#include "sip/message/SdpContents.h"

namespace qtx {

class MsrpAcceptTypeConfig {
 public:
  // Kinds of an entry.
  static constexpr std::int32_t Direct = 0;       // listed in "accept-types"
  static constexpr std::int32_t WrappedOnly = 1;  // listed in "accept-wrapped-types" only

  // SaveToSdpMedium flag: direct types are offered wrapped as well.
  static constexpr int kWrapDirectTypes = 4;

  struct AcceptType {
    sip::Data type;        // up to the first ';', e.g. "text/plain"
    sip::Data parameters;  // after that ';', empty without one
    std::int32_t kind = Direct;
    bool flag = false;     // the adder's own mark, stored and copied, never consulted here

    // The type is "application/im-iscomposing+xml", ignoring case.
    bool IsComposing() const;
  };

  MsrpAcceptTypeConfig() = default;
  MsrpAcceptTypeConfig(const MsrpAcceptTypeConfig& other);
  MsrpAcceptTypeConfig& operator=(const MsrpAcceptTypeConfig& other);
  ~MsrpAcceptTypeConfig() = default;

  static const sip::Data& ComposingType();  // "application/im-iscomposing+xml"
  static const sip::Data& CpimType();       // "message/CPIM"

  void Clear();
  // text/plain (flag true), text/*, application/im-iscomposing+xml, message/CPIM; all direct.
  void SetDefaults();

  // Adds the type (text up to its first ';') or, when it is there already (ignoring case),
  // makes it direct when kind is Direct and takes the new flag; never demotes to wrapped.
  void Add(const sip::Data& mimeText, std::int32_t kind, bool flag);
  void AddComposing(bool flag);
  void AddCpim(bool flag);

  // The entry of the text's type; unless exactOnly, "major/*" when the type itself is not
  // there. Null when neither is.
  const AcceptType* Find(const sip::Data& mimeText, bool exactOnly) const;
  bool IsAccepted(const sip::Data& mimeText, std::int32_t kind) const;
  // True when the type can be received; wrapped tells whether only inside message/CPIM.
  bool CanReceive(const sip::Data& mimeText, bool& wrapped) const;
  bool IsCpimAccepted() const;
  bool IsComposingSupported() const;

  // Merges the medium's "accept-types" and "accept-wrapped-types" values (flags false).
  void LoadFromSdpMedium(const sip::SdpContents::Session::Medium& medium);
  // Adds "accept-types" ("*" when no direct type) and, when not empty, "accept-wrapped-types".
  void SaveToSdpMedium(sip::SdpContents::Session::Medium& medium, int flags) const;

  int Count() const { return static_cast<int>(order_.size()); }
  // The entries in the order they were first added.
  const std::vector<const AcceptType*>& GetTypes() const { return order_; }

  // Count() + 1 pointers: each entry's type text in order, then null. The strings stay the
  // configuration's and live as long as it is unchanged; the caller owns only the array.
  std::unique_ptr<const char*[]> ToCStringArray() const;

 private:
  AcceptType* FindEntry(const sip::Data& type);
  const AcceptType* FindDirect(const sip::Data& mimeText) const;

  std::map<sip::Data, AcceptType, sip::DataLessNoCase> byType_;  // owns the entries
  std::vector<const AcceptType*> order_;                          // into byType_
};

}  // namespace qtx
