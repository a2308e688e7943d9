// The header access constants (h_Vias, h_From, h_CSeq, ...): each names a header type of
// the table and the category its values parse into; multi-valued ones give a container.
// Used with SipMessage::header/exists/remove. Any thread (constants).
#pragma once

#include <type_traits>

#include "sip/message/HeaderTypes.h"
#include "sip/message/Mime.h"
#include "sip/message/NameAddr.h"
#include "sip/message/ParserContainer.h"
#include "sip/message/Token.h"
#include "sip/message/ValueCategories.h"
#include "sip/message/Via.h"

namespace sip {

template <class T, Headers::Type N>
struct SingleHeaderTag {
  using Element = T;
  using Type = T;
  static constexpr Headers::Type type = N;
  static constexpr bool multi = false;
  Headers::Type getTypeNum() const { return N; }
};

template <class T, Headers::Type N>
struct MultiHeaderTag {
  using Element = T;
  using Type = ParserContainer<T>;
  static constexpr Headers::Type type = N;
  static constexpr bool multi = true;
  Headers::Type getTypeNum() const { return N; }
};

#define SIP_HEADER_TAG(e, name, compact, multi, split, category, accessor)                            \
  inline constexpr std::conditional_t<multi, MultiHeaderTag<category, Headers::e>,                     \
                                      SingleHeaderTag<category, Headers::e>>                           \
      accessor{};
SIP_HEADER_TABLE(SIP_HEADER_TAG)
#undef SIP_HEADER_TAG

inline constexpr auto& h_CallID = h_CallId;

// An extension header by name (compared without regard to case): X-Device-Id, X-PUSH, ...
class ExtensionHeader {
 public:
  explicit ExtensionHeader(const Data& name) : name_(name) {}
  const Data& getName() const { return name_; }

 private:
  Data name_;
};

struct RequestLineTag {};
struct StatusLineTag {};
inline constexpr RequestLineTag h_RequestLine{};
inline constexpr StatusLineTag h_StatusLine{};

}  // namespace sip
