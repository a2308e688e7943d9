// One settings document in XML or JSON for the account tests: made from a text, its root
// bag (with or without the no-save mark), and the document saved back as text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "app/framework/PersistentParser.h"
#include "app/framework/PropertyBag.h"

namespace accountstest {

enum class Format { kXML, kJSON };

inline const char* FormatName(Format format) { return format == Format::kXML ? "XML" : "JSON"; }

class BagDocument {
 public:
  // text: the root's content, "<options>" + text + "</options>" or "{" + text + "}".
  BagDocument(Format format, const std::string& text) : format_(format) {
    if (format == Format::kXML) {
      xml_ = std::make_unique<CXMLParser>();
      std::istringstream in("<?xml version=\"1.0\"?>\n<options>" + text + "</options>\n");
      EXPECT_TRUE(xml_->Load(in)) << text;
    } else {
      json_ = std::make_unique<CJSONParser>();
      std::istringstream in("{" + text + "}");
      EXPECT_TRUE(json_->Load(in)) << text;
    }
  }
  CPropertyBag Root(bool noSave) {
    if (format_ == Format::kXML) return CPropertyBag(*xml_, u"options", noSave);
    return CPropertyBag(*json_, noSave);
  }
  std::string Text() {
    std::ostringstream out;
    if (xml_) {
      xml_->Save(out);
    } else {
      json_->Save(out);
    }
    return out.str();
  }

 private:
  Format format_;
  std::unique_ptr<CXMLParser> xml_;
  std::unique_ptr<CJSONParser> json_;
};

// The child `key` holding `text`, in the document's own form.
inline std::string Child(Format format, const std::string& key, const std::string& text) {
  return format == Format::kXML ? "<" + key + ">" + text + "</" + key + ">" : "\"" + key + "\": \"" + text + "\"";
}

}  // namespace accountstest
