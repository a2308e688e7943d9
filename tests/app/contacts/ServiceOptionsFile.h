// One contact service's "contact_service" element through a real options file (Config.xml
// in the test's folder): saved and answered as text, or loaded from an element's content.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/framework/Persistent.h"
#include "app/framework/TextConvert.h"

namespace contacttest {

struct ServiceRoot : CPersistent {
  explicit ServiceRoot(CPersistent& s) : service(s) {}
  void Persist(PropertyBag& bag, bool save) override { service.Persist(bag, u"contact_service", save, false); }
  CPersistent& service;
};

inline std::string SaveService(CPersistent& service, const std::string& path) {
  ServiceRoot root(service);
  EXPECT_TRUE(root.PersistXMLFile(UTF8ToU16(path), u"options", true, true));
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  return text.str();
}

inline void LoadService(CPersistent& service, const std::string& path, const std::string& element) {
  std::ofstream(path) << "<?xml version=\"1.0\"?>\n<options>\n<contact_service>" << element
                      << "</contact_service>\n</options>\n";
  ServiceRoot root(service);
  EXPECT_TRUE(root.PersistXMLFile(UTF8ToU16(path), u"options", false, false));
}

}  // namespace contacttest
