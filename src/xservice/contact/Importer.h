// The CSV importer: comma-separated text fed in pieces, the first record's texts for the
// column choice, then the contacts of the records fed again, handed to a handler or gathered
// into a new in-memory source. It keeps the column names and the refused lines, never the
// text itself. XContactImp::CommaSep is its one implementation. Used on one thread.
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
  // Starts building contacts from the records fed from now on (the same inputs fed again,
  // whose first record names the columns). A handler gets each one with a name and a phone;
  // without one they are gathered for CreateService.
  virtual XError StartRows(Handler* handler) = 0;
  // The source the rows since StartRows(nullptr) filled (an empty one without), ready, with
  // one reference in *rpService.
  virtual XError CreateService(Service** rpService) = 0;
  virtual XError GetColumnCount(uint32_t* count) = 0;
  // A view of the first record's index-th text, valid until the next Parse.
  virtual XError GetColumnName(uint32_t index, XString* name) = 0;
  virtual XError SetColumnProperty(uint32_t index, int32_t property) = 0;
  // The lines refused while reading (not while building): how many, and each one's line
  // within its input and why. Only the first kKeptRefusals are kept; the count goes on.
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
