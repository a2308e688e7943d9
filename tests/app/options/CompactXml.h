// The XML a document writes, without the indentation between its elements, so that a test
// can look for a run of elements in one piece. Test thread only.
#pragma once

#include <sstream>
#include <string>

#include "app/framework/PersistentParser.h"

inline std::string CompactXml(CXMLParser& xml) {
  std::ostringstream out;
  xml.Save(out);
  std::string compact;
  bool betweenElements = false;
  for (char c : out.str()) {
    if (c == '>') betweenElements = true;
    if (c == '<') betweenElements = false;
    if (betweenElements && (c == '\n' || c == ' ')) continue;
    compact += c;
  }
  return compact;
}
