// The reference of the JSON-RPC API as Markdown: the protocol (methods, object ids, values,
// callbacks, error codes) and every API class the root object reaches, read from the class
// descriptors in a fixed order, so that the same build always writes the same text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/framework/APIClass.h"

namespace apidoc {

// One method as the reference shows it: the arguments in call order and what it answers.
struct MethodDoc {
  const char16_t* name;
  const char* arguments;  // Markdown; "" for none
  const char* result;
};

// One API class: its descriptor, how a client reaches an object of it, the classes of its
// object-valued properties and what its methods take and answer.
struct ClassDoc {
  const char* title;
  CAPIClass* (*descriptor)();
  const char* reached;
  std::vector<std::pair<const char16_t*, const char*>> objects;  // property, class title
  std::vector<MethodDoc> methods;
  // The value types of properties whose getter alone decides them (the descriptor cannot tell).
  std::vector<std::pair<const char16_t*, const char*>> types = {};
  // The named callbacks whose events are about objects of this class.
  std::vector<const char16_t*> callbacks = {};
};

// The classes in the order of the reference (ApiClasses.cpp).
const std::vector<ClassDoc>& Classes();
// The events each named callback carries, by callback name (ApiClasses.cpp).
const std::vector<std::pair<const char16_t*, const char*>>& CallbackEvents();
// The protocol part, before the classes (ProtocolText.cpp).
std::string ProtocolText();

// The whole reference; errors gets one line per table entry that names no method, property
// or class of the descriptors (the reference is then out of date with the code).
std::string Reference(std::vector<std::string>& errors);

}  // namespace apidoc
