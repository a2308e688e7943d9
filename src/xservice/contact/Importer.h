// The CSV importer: comma-separated text fed in pieces, the first record's texts for the
// column choice, then the contacts of the records read, handed to a handler or built into a
// new in-memory source. It keeps the column names, the refused lines and every record's
// cells, compactly (one run of bytes with the cells' ends). XContactImp::CommaSep is its
// one implementation. Used by one thread at a time (its owner guards it).
#pragma once

#include <cstdint>

#include "xservice/contact/XContact.h"

namespace XContact {

class Importer : public XCommon::Object {
 public:
  // Feeds bytes of the current input; a record may span calls. 0, or kFailed once the input
  // stopped at a limit (the reason is among the refusals; what came before is kept).
  virtual XError Parse(const char* bytes, uint32_t length) = 0;
  // Ends the current input (one file): its last record needs no line break. kFailed when the
  // input stopped at a limit.
  virtual XError EndInput() = 0;
  // Hands each record read after the first with a name and a phone to the handler, as a
  // contact, now.
  virtual XError BuildRows(Handler* handler) = 0;
  // A new in-memory source, connecting, with one reference in *rpService: its worker builds
  // the contacts of the records read so far with the column properties of now, and it
  // shows them batch by batch on the application thread; ready once all are in.
  virtual XError CreateService(Service** rpService) = 0;
  virtual XError GetColumnCount(uint32_t* count) = 0;
  // A view of the first record's index-th text, valid until the next Parse.
  virtual XError GetColumnName(uint32_t index, XString* name) = 0;
  virtual XError SetColumnProperty(uint32_t index, int32_t property) = 0;
  // The lines refused while reading (not while building): how many, and each one's line
  // within its input and why. Only the first kKeptRefusals are kept, and past them each
  // input's stop at a limit (at its own index); the count goes on.
  virtual XError GetRefusalCount(uint32_t* count) = 0;
  virtual XError GetRefusal(uint32_t index, uint32_t* line, XString* reason) = 0;

  static constexpr uint32_t kKeptRefusals = 1000;
  static constexpr uint32_t kMaxRows = 1000000;

 protected:
  ~Importer() = default;
};

// A new importer with the creator's one reference in *rpTarget (which must be empty).
XError CreateCommaSep(int32_t flags, char separator, char quote, Importer** rpTarget);

}  // namespace XContact
