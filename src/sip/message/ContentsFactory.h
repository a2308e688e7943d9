// Process-wide map from MIME type to body factory. A factory registers itself when it is
// constructed, and only when its type has no factory yet: the first registration wins.
// Body classes register through a static init() holding a function-local factory.
// Registration may run during static initialisation; lookups take the map's mutex.
#pragma once

#include <memory>

#include "sip/message/Contents.h"

namespace sip {

class ContentsFactoryBase {
 public:
  explicit ContentsFactoryBase(const Mime& type);
  virtual ~ContentsFactoryBase();
  ContentsFactoryBase(const ContentsFactoryBase&) = delete;
  ContentsFactoryBase& operator=(const ContentsFactoryBase&) = delete;

  // A new, unparsed body of this factory's class over the received text.
  virtual std::unique_ptr<Contents> create(const HeaderFieldValue& hfv, const Mime& type) const = 0;
  // The body as this factory's class, or null (null input or another class).
  virtual Contents* convert(Contents* c) const = 0;

  // The factory registered for the type (type/subtype, parameters ignored), or null.
  static const ContentsFactoryBase* find(const Mime& type);
  static bool isRegistered(const Mime& type) { return find(type) != nullptr; }
  const Mime& getType() const { return type_; }

 private:
  Mime type_;
  bool registered_;
};

template <class T>
class ContentsFactory : public ContentsFactoryBase {
 public:
  ContentsFactory() : ContentsFactoryBase(T::getStaticType()) {}
  std::unique_ptr<Contents> create(const HeaderFieldValue& hfv, const Mime& type) const override {
    return std::make_unique<T>(hfv, type);
  }
  Contents* convert(Contents* c) const override { return dynamic_cast<T*>(c); }
};

}  // namespace sip
