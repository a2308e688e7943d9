// CConvertString: byte text in a named character set to UTF-16 with ICU's converters, and the
// lists of converters, aliases and naming standards for the user interface (the contact CSV
// import owns one). IsLetter: ICU's letter test. Application thread only, but for
// CConvertStream, the same block conversion with a converter of its own, for a worker.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/framework/APIObject.h"
#include "app/framework/RefCount.h"

struct UConverter;
struct UEnumeration;

class CConvertString : public TRefCount, public CAPIObject {
 public:
  CConvertString();
  ~CConvertString() override;

  // Closes an open converter, then opens name; false (and none open) on an ICU error.
  bool InitializeConverter(const std::u16string& name);
  bool IsConverterOpen() const { return converter_ != nullptr; }
  // The name the open converter was opened by; empty when none is open.
  const std::u16string& GetName() const { return name_; }
  // Each call converts its block on its own; empty without a converter or on an ICU error.
  std::u16string ToUTF16(const char* bytes, size_t count);
  // One block of a longer text: the converter keeps the bytes of a character cut at the
  // block's end for the next call; flush on the last block gives out what is left.
  // ResetStream before the first block of a new text. Bytes not valid in the character set
  // (a character cut by the end of the text included) are left out, and where each such
  // run was in the result is appended to invalidAt.
  std::u16string ToUTF16Stream(const char* bytes, size_t count, bool flush, std::vector<size_t>& invalidAt);
  void ResetStream();
  static bool IsLetter(char16_t unit);

  // The API methods.
  void MethodInitializeConverter(TAPIMethodContext& context);
  void MethodConverterAvailableNameAt(TAPIMethodContext& context);
  void MethodConverterStandardName(TAPIMethodContext& context);
  void MethodStandardNameAt(TAPIMethodContext& context);
  void MethodAliasCount(TAPIMethodContext& context);
  void MethodAliasNameAt(TAPIMethodContext& context);
  void MethodConverterAllEnumOpen(TAPIMethodContext& context);
  void MethodConverterAllEnumNext(TAPIMethodContext& context);
  void MethodConverterAllEnumClose(TAPIMethodContext& context);

  // Registers "icuadditional.dat" beside the executable with ICU once per process; a
  // missing file is tried again at the next construction.
  static bool RegisterAdditionalData();

 private:
  void CloseConverter();
  void CloseEnumeration();
  UConverter* converter_ = nullptr;      // owned
  std::u16string name_;
  UEnumeration* enumeration_ = nullptr;  // owned
};

CAPIClass* GetConvertStringClass(uint64_t typeKey);

// One text converted in blocks as CConvertString::ToUTF16Stream does, with a converter of its
// own opened by name: no API object, so that a worker can convert a file while the user's
// converter stays with the application thread. One thread at a time, any thread.
class CConvertStream {
 public:
  explicit CConvertStream(const std::u16string& name);  // none open when ICU refuses the name
  ~CConvertStream();
  CConvertStream(const CConvertStream&) = delete;
  CConvertStream& operator=(const CConvertStream&) = delete;
  bool IsOpen() const { return converter_ != nullptr; }
  std::u16string ToUTF16(const char* bytes, size_t count, bool flush, std::vector<size_t>& invalidAt);

 private:
  UConverter* converter_ = nullptr;  // owned
};
