// The CSV importer behind XContact::Importer: a four-state scanner splits the bytes into
// cells keyed by row and column, and the builder turns each row into a contact. It knows
// nothing of files or character sets; its owner feeds UTF-8. One thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xservice/common/RefCount.h"
#include "xservice/common/TextScanner.h"
#include "xservice/contact/Importer.h"

namespace XContact {
class Builder;
}  // namespace XContact

namespace XContactImp {

class Service;

class CommaSep : public XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::Importer> {
 public:
  CommaSep(int32_t flags, char separator, char quote);

  XError Parse(const char* bytes, uint32_t length) override;
  XError Import(XContact::Handler* handler) override;
  XError CreateService(XContact::Service** rpService) override;
  XError GetColumnCount(uint32_t* count) override;
  XError GetColumnName(uint32_t index, XContact::XString* name) override;
  XError SetColumnProperty(uint32_t index, int32_t property) override;

 private:
  struct Cell {
    uint32_t key;  // row << 8 | the column's low 8 bits
    std::u16string text;
  };
  static constexpr size_t kMapSize = 256;

  void StateField(signed char c);
  void StateLineBreak(signed char c);
  void StateQuoteOpened(signed char c);
  void StateQuoted(signed char c);
  void FinishField();
  void StoreField(const char* bytes, size_t length);
  bool IsFirstRowCell(uint32_t index) const;
  // Walks every cell, one builder per row; finish is called for each row's contact.
  template <class Finish>
  void BuildRows(Finish finish);

  uint32_t column_ = 0;
  uint32_t row_ = 0;
  uint32_t firstRowColumns_ = 0;
  char quote_;
  char separator_;
  int32_t serviceFlags_;  // handed to the source CreateService builds
  std::vector<Cell> cells_;
  XCommonImp::TextScanner scanner_;
  int32_t columnMap_[kMapSize] = {};  // XContact::Property of each column (by its low 8 bits)
};

}  // namespace XContactImp
