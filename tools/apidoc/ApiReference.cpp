// The reference's class part: constants, properties and methods straight from each class
// descriptor (names in the descriptor's own order), joined with the tables of ApiClasses.cpp.
#include "ApiReference.h"

#include <map>
#include <set>
#include <sstream>

#include "app/framework/APIProvider.h"
#include "app/framework/TextConvert.h"

namespace apidoc {
namespace {

std::string Utf8(const std::u16string& text) { return ConvertU16ToUTF8(text); }

// A table cell: a "|" would end the cell, a line end the row.
std::string Cell(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '|')
      out += "\\|";
    else if (c == '\n')
      out += ' ';
    else
      out += c;
  }
  return out;
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A constant's value as the server writes it in a "get" answer.
std::string ValueText(const CVariant& value) {
  switch (value.GetType()) {
    case CVariant::LONG: return std::to_string(static_cast<int64_t>(value.GetNumber()));
    case CVariant::SIZE: return std::to_string(value.GetNumber());
    case CVariant::BOOLEAN: return value.GetNumber() != 0 ? "true" : "false";
    case CVariant::STRING: return JsonText(Utf8(value.GetText()));
    default: return "(type " + std::to_string(value.GetType()) + ")";
  }
}

const char* TypeName(int32_t type) {
  switch (type) {
    case CVariant::LONG: return "integer";
    case CVariant::SIZE: return "integer (not negative)";
    case CVariant::STRING: return "string";
    case CVariant::BOOLEAN: return "boolean";
    case CVariant::POINTER:
    case CVariant::SCRIPTOBJECT: return "object";
    case CVariant::DOUBLE: return "number";
    default: return "—";
  }
}

const char* AccessName(const IAccessorBase& accessor) {
  if (accessor.CanGet() && accessor.CanSet()) return "read, write";
  if (accessor.CanGet()) return "read";
  if (accessor.CanSet()) return "write";
  return "—";
}

std::string Anchor(const std::string& title) {
  std::string out;
  for (char c : title) out += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The three methods every class offers.
const MethodDoc kCommonMethods[] = {
    {u"setUserData", "value (any)", "0; 3 unless exactly one argument. Keeps the value on the object for every client"},
    {u"getUserData", "", "the value \"setUserData\" kept, `{\"type\":\"empty\"}` when none"},
    {u"setChangeCallback", "callback (object: a handle of the client's)",
     "empty; 3 unless one object. Later changes of the object's reported properties arrive as \"callback\" requests "
     "with (callback, the object)"},
};

void WriteClass(std::ostringstream& out, const ClassDoc& doc, const std::set<std::string>& titles,
                const std::set<std::u16string>& callbackNames, std::vector<std::string>& errors) {
  const CAPIClass* c = doc.descriptor();
  out << "## " << doc.title << "\n\n" << doc.reached << "\n\n";
  if (!doc.callbacks.empty()) {
    out << "Events: ";
    for (size_t i = 0; i < doc.callbacks.size(); ++i) {
      if (!callbackNames.count(doc.callbacks[i]))
        errors.push_back(std::string(doc.title) + ": no callback " + Utf8(doc.callbacks[i]));
      out << (i ? ", " : "") << "\"" << Utf8(doc.callbacks[i]) << "\"";
    }
    out << " (see [Named callbacks](#named-callbacks)).\n\n";
  }

  std::map<std::u16string, const char*> objects;
  for (const auto& [property, target] : doc.objects) {
    if (!c->FindProperty(property)) errors.push_back(std::string(doc.title) + ": no property " + Utf8(property));
    if (!titles.count(target)) errors.push_back(std::string(doc.title) + ": no class " + target);
    objects[property] = target;
  }
  std::map<std::u16string, const char*> types;
  for (const auto& [property, type] : doc.types) {
    if (!c->FindProperty(property)) errors.push_back(std::string(doc.title) + ": no property " + Utf8(property));
    types[property] = type;
  }
  std::map<std::u16string, const MethodDoc*> methods;
  for (const MethodDoc& m : doc.methods) {
    if (!c->FindMethod(m.name)) errors.push_back(std::string(doc.title) + ": no method " + Utf8(m.name));
    methods[m.name] = &m;
  }
  for (const MethodDoc& m : kCommonMethods) methods.emplace(m.name, &m);

  // Listed as "listProperties" lists them: by name, a later value of a repeated name kept.
  std::map<std::u16string, CVariant> constants;
  for (const auto& [name, value] : c->GetConstants()) constants[name] = value;
  if (!constants.empty()) {
    out << "Constants (read with \"get\"):\n\n| Name | Value |\n|---|---|\n";
    for (const auto& [name, value] : constants) out << "| " << Utf8(name) << " | " << Cell(ValueText(value)) << " |\n";
    out << "\n";
  }
  if (!c->GetProperties().empty()) {
    out << "Properties:\n\n| Name | Type | Access |\n|---|---|---|\n";
    for (const auto& [name, accessor] : c->GetProperties()) {
      auto target = objects.find(name);
      auto typed = types.find(name);
      std::string type = TypeName(accessor->ValueType());
      if (target != objects.end())
        type = std::string("object: [") + target->second + "](#" + Anchor(target->second) + ")";
      else if (typed != types.end())
        type = typed->second;
      out << "| " << Utf8(name) << " | " << type << " | " << AccessName(*accessor) << " |\n";
    }
    out << "\n";
  }
  out << "Methods (\"execute\"):\n\n| Name | Arguments | Result |\n|---|---|---|\n";
  for (const auto& [name, method] : c->GetMethods()) {
    auto found = methods.find(name);
    const MethodDoc* m = found == methods.end() ? nullptr : found->second;
    out << "| " << Utf8(name) << " | " << (m ? Cell(*m->arguments ? m->arguments : "none") : "—") << " | "
        << (m ? Cell(m->result) : "—") << " |\n";
  }
  out << "\n";
}

}  // namespace

std::string Reference(std::vector<std::string>& errors) {
  std::ostringstream out;
  out << ProtocolText();

  out << "# Named callbacks\n\n"
         "A client registers a handle of its own for a callback name with the root object's \"registerCallback\" "
         "(name, handle); from then on each event of that name arrives as a \"callback\" request whose params are "
         "the handle, then the event's arguments. Names are matched without regard to case; a connection starts "
         "with none registered.\n\n| Callback | Events |\n|---|---|\n";
  std::map<std::u16string, const char*> events(CallbackEvents().begin(), CallbackEvents().end());
  std::set<std::u16string> names;
  for (const auto& [name, index] : CPropertyAPICallbackStrings::ENUMTuples()) {
    names.insert(name);
    auto found = events.find(name);
    out << "| " << Utf8(name) << " | " << (found == events.end() ? "none" : Cell(found->second)) << " |\n";
  }
  for (const auto& [name, text] : CallbackEvents())
    if (!names.count(name)) errors.push_back("no callback named " + Utf8(name));
  out << "\n";

  std::set<std::string> titles;
  for (const ClassDoc& doc : Classes()) titles.insert(doc.title);
  out << "# API classes\n\n"
         "Every class a client can reach from the root object, read from the class descriptors. \"Type\" is the "
         "value's JSON form where the descriptor fixes it (— where only the getter decides); \"Access\" says "
         "whether \"get\" and \"set\" can succeed at all. Method results are integers by convention: 0 done, 1 "
         "failed, 2 too few arguments, 3 an argument of the wrong type; argument types are those the method "
         "checks.\n\n";
  for (const ClassDoc& doc : Classes()) out << "- [" << doc.title << "](#" << Anchor(doc.title) << ")\n";
  out << "\n";
  for (const ClassDoc& doc : Classes()) WriteClass(out, doc, titles, names, errors);
  return out.str();
}

}  // namespace apidoc
