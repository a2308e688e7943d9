// CZRTPOptions: one account's ZRTP preferences, the account's child "zrtp" of Config.xml.
// Declared with its persistence and reset; the ZRTP settings issue adds the enable flag, the
// algorithm lists and their engine entries. Until then the element a load read is kept as
// it was and written back unchanged, so a save loses nothing a user wrote. Application
// thread only.
#pragma once

#include <memory>

#include "app/framework/Persistent.h"
#include "app/framework/RefCount.h"

struct _xmlNode;
struct json_t;

class CZRTPOptions : public CPersistent, public CPhoneAwareClass, public IResettable {
 public:
  explicit CZRTPOptions(CPhone* phone);
  ~CZRTPOptions() override;
  CZRTPOptions(const CZRTPOptions&) = delete;
  CZRTPOptions& operator=(const CZRTPOptions&) = delete;

  using CPersistent::Persist;
  // Load keeps a copy of the element (XML or JSON); save writes that copy's content into the
  // element it is given. A bag over no node changes nothing.
  void Persist(PropertyBag& bag, bool save) override;
  // Forgets the kept element: the next save writes an empty one.
  void Reset() override;

 private:
  struct XMLFree {
    void operator()(_xmlNode* node) const;
  };
  struct JSONFree {
    void operator()(json_t* value) const;
  };
  std::unique_ptr<_xmlNode, XMLFree> xml_;  // detached deep copy, or null
  std::unique_ptr<json_t, JSONFree> json_;  // deep copy of the object, or null
};
