// The CSV importer: comma-separated text fed in pieces, the first row's texts for the column
// choice, then the contacts handed to a handler or gathered into a new in-memory source.
// XContactImp::CommaSep is its one implementation. Used on one thread (the application's).
#pragma once

#include <cstdint>

#include "xservice/contact/XContact.h"

namespace XContact {

class Importer : public XCommon::Object {
 public:
  // Feeds bytes; a field or a quoted run may span two calls. Always 0.
  virtual XError Parse(const char* bytes, uint32_t length) = 0;
  // Each finished contact with a name and a phone to handler->OnContactInserted.
  virtual XError Import(Handler* handler) = 0;
  // A new in-place source with one contact per row, ready, with one reference in *rpService.
  virtual XError CreateService(Service** rpService) = 0;
  virtual XError GetColumnCount(uint32_t* count) = 0;
  // A view of the first row's index-th text, valid until the next Parse.
  virtual XError GetColumnName(uint32_t index, XString* name) = 0;
  virtual XError SetColumnProperty(uint32_t index, int32_t property) = 0;

 protected:
  ~Importer() = default;
};

// A new importer with the creator's one reference in *rpTarget (which must be empty).
XError CreateCommaSep(int32_t flags, char separator, char quote, Importer** rpTarget);

}  // namespace XContact
