// Reading helpers shared by the XML bodies (dialog-info, reginfo, KPML, watcherinfo, remote
// call control, feature events): an element's text, the prefix a document binds a namespace
// to, and attribute lookups on the XML cursor. Any thread; no state.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "sip/base/Data.h"
#include "sip/message/XMLCursor.h"

namespace sip::xmlbody {

// Text of the element under the cursor: its first child when that child is a text node,
// untrimmed; empty otherwise. The cursor is back on the element afterwards. hasText (when
// given) says whether a text child was there.
Data elementText(XMLCursor& xml, bool* hasText = nullptr);

// Whether the element under the cursor has any child (element or text).
bool hasChildren(XMLCursor& xml);

// Among the attributes of the element under the cursor, the first whose value is ns: when
// its name is "xmlns:p" the prefix is "p:", otherwise (or without such an attribute) empty.
Data namespacePrefix(const XMLCursor& xml, const char* ns);

// The value of the attribute named exactly `name`, or none. A copy: the cursor's own
// attributes change with every move.
std::optional<Data> attribute(const XMLCursor& xml, const Data& name);

// Index of text among names, compared without regard to letter case, or -1: the enumerated
// attribute values of the XML bodies.
template <std::size_t N>
int indexNoCase(const std::array<const char*, N>& names, const Data& text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (text.isEqualNoCase(names[i])) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace sip::xmlbody
