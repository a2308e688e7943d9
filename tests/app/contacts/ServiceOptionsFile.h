// A contact service's "contact_service" element, or the service list's "contact_services"
// section, through a real options file (Config.xml in the test's folder): saved and answered
// as text, or loaded.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/contacts/ContactServices.h"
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

struct ServiceListRoot : CPersistent {
  explicit ServiceListRoot(CContactServices& l) : list(l) {}
  void Persist(PropertyBag& bag, bool save) override { list.Persist(bag, u"contact_services", save, false); }
  CContactServices& list;
};

// An options file at path whose "contact_services" section holds content.
inline void WriteServiceListFile(const std::string& path, const std::string& content = "") {
  std::ofstream(path) << "<?xml version=\"1.0\"?>\n<options>\n"
                      << (content.empty() ? "<contact_services/>\n"
                                          : "<contact_services>\n" + content + "</contact_services>\n")
                      << "</options>\n";
}

// The list saved into the options file at path; text gets the file's text. False when the
// save failed.
inline bool SaveServiceList(CContactServices& list, const std::string& path, std::string& text) {
  ServiceListRoot root(list);
  const bool saved = root.PersistXMLFile(UTF8ToU16(path), u"options", true, true);
  std::stringstream read;
  read << std::ifstream(path).rdbuf();
  text = read.str();
  return saved;
}

// The list loaded from the options file at path; false when the load failed.
inline bool LoadServiceList(CContactServices& list, const std::string& path) {
  ServiceListRoot root(list);
  return root.PersistXMLFile(UTF8ToU16(path), u"options", false, false);
}

}  // namespace contacttest
