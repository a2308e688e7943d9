// Helpers of the body tests: a body as the factory builds it from received text, a body's
// written text, and the checks every body class shares.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "sip/base/ParseException.h"
#include "sip/message/Contents.h"
#include "sip/message/ContentsFactory.h"

namespace bodytest {

// The body the factory makes for text received under T's MIME type (or `type`), as T.
template <class T>
std::unique_ptr<T> Received(const std::string& text, const sip::Mime& type = T::getStaticType()) {
  std::unique_ptr<sip::Contents> body = sip::Contents::createContents(type, sip::Data(text));
  T* typed = dynamic_cast<T*>(body.get());
  if (typed == nullptr) return nullptr;
  body.release();
  return std::unique_ptr<T>(typed);
}

// Text written from the fields.
inline std::string Written(const sip::Contents& body) {
  std::ostringstream os;
  body.encodeParsed(os);
  return os.str();
}

// The parse error of a received body: its message and context ("" when it parses).
template <class T>
std::pair<std::string, std::string> ParseError(const std::string& text) {
  auto body = Received<T>(text);
  if (body == nullptr) return {"not built", ""};
  try {
    static_cast<const T&>(*body).checkParsed();
  } catch (const sip::ParseException& e) {
    return {e.getMessage().str(), e.getContext().str()};
  }
  return {"", ""};
}

// What every body class owes: the factory builds it from its MIME type, init twice keeps one
// factory, an untouched received body prints back its raw text.
template <class T>
void ExpectFactoryBasics(const std::string& sample) {
  T::init();
  const sip::ContentsFactoryBase* factory = sip::ContentsFactoryBase::find(T::getStaticType());
  ASSERT_NE(factory, nullptr);
  T::init();
  EXPECT_EQ(sip::ContentsFactoryBase::find(T::getStaticType()), factory);
  auto body = Received<T>(sample);
  ASSERT_NE(body, nullptr);
  EXPECT_FALSE(body->isParsed());
  EXPECT_EQ(body->getBodyData().str(), sample);
  EXPECT_EQ(factory->convert(body.get()), body.get());
  EXPECT_EQ(factory->convert(nullptr), nullptr);
}

inline std::string TypeText(const sip::Mime& type) {
  std::ostringstream os;
  os << type;
  return os.str();
}

// A body received under its MIME type with a parameter: a copy has T's own static type where
// the copy does not take the source's base part, and the received type where it does.
template <class T>
void ExpectCopyType(const std::string& sample, bool copyTakesBase) {
  const std::string staticType = TypeText(T::getStaticType());
  const sip::Mime withParameter(sip::Data(staticType + ";charset=utf-8"));
  auto body = Received<T>(sample, withParameter);
  ASSERT_NE(body, nullptr);
  ASSERT_TRUE(body->isWellFormed());
  const T copy(*body);
  EXPECT_EQ(TypeText(copy.getType()), copyTakesBase ? TypeText(withParameter) : staticType);
  const std::unique_ptr<sip::Contents> cloned = body->clone();
  EXPECT_EQ(TypeText(cloned->getType()), copyTakesBase ? TypeText(withParameter) : staticType);
}

}  // namespace bodytest
