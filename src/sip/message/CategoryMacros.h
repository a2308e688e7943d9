// Shared declarations of the header categories (constructors, clone, error context).
// Included by the category headers only.
#pragma once

#include <memory>
#include <utility>

#define SIP_CATEGORY_COMMON(Class)                                              \
  Class() = default;                                                            \
  explicit Class(const ::sip::Data& rawValue) : ParserCategory(rawValue) {}     \
  explicit Class(::sip::Data&& rawValue) : ParserCategory(std::move(rawValue)) {} \
  explicit Class(::sip::WireText wire) : ParserCategory(wire) {}                \
  std::unique_ptr<ParserCategory> cloneCategory() const override {              \
    return std::make_unique<Class>(*this);                                      \
  }                                                                             \
  const char* errorContext() const override { return #Class; }
