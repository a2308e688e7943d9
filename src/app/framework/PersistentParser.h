// Document holders of the settings tree: CParser with CXMLParser (libxml2) and CJSONParser
// (jansson), their stream and file operations, and the path helpers the file code uses.
// A parser is used by one thread at a time; writing serialised text takes one process lock.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

struct _xmlDoc;
struct _xmlNode;
struct json_t;

// Documents read from outside are refused above this size (error code 7).
constexpr int64_t kMaxDocumentBytes = 16 * 1024 * 1024;

class CParser {
 public:
  enum ErrorCode : int32_t {
    kNoError = 0,
    kOpenFailed = 1,
    kCopyFailed = 2,
    kReadFailed = 3,
    kWriteFailed = 4,
    kDeleteFailed = 5,
    kMissingFile = 6,
    kParseFailed = 7,
  };

  virtual ~CParser() = default;
  virtual bool IsDocumentBorrowed() const { return documentBorrowed_; }
  // Replaces the document by one parsed from the stream; a text that does not parse fails.
  virtual bool Load(std::istream& stream) = 0;
  virtual bool Save(std::ostream& stream) = 0;

  // Loads the file, or its ".bak" copy when the file is missing, unreadable or does not
  // parse. A file missing together with its backup is no failure (errorCode 6).
  bool LoadFile(const std::u16string& path);
  // Writes a temporary file, flushes it to disk, keeps the previous file as ".bak" (only
  // when it still parses, so a good backup is never replaced by a broken file; the backup is
  // written and renamed into place the same way), renames the temporary file over the
  // target and syncs the folder. On failure the temporary files are gone, the target is as
  // it was, and the error text is the path concerned with the reason.
  bool SaveFile(const std::u16string& path);
  // The same save of a document already serialised to text (the steps after the
  // serialisation), for a thread other than the one that owns the document.
  bool SaveText(const std::u16string& path, const std::string& text);
  // The document into a new private file at pathUtf8, synced; nothing is left of it on failure.
  bool WriteFile(const std::string& pathUtf8);

  // The document as the text a file would hold; pathUtf8 names the file in the error.
  bool Serialise(const std::string& pathUtf8, std::string& text);

  int32_t GetErrorCode() const { return errorCode_; }
  const std::u16string& GetErrorText() const { return errorText_; }
  // True when the last LoadFile took its document from the backup.
  bool LoadedFromBackup() const { return loadedFromBackup_; }

 protected:
  // A fresh parser of the same kind, used to check that a file on disk still parses.
  virtual CParser* NewEmpty() const = 0;
  bool LoadPath(const std::u16string& path, bool logAsError);
  // The text into a new private file at pathUtf8, synced; nothing is left of it on failure.
  bool WriteText(const std::string& pathUtf8, const std::string& text);
  // SaveFile's steps from the temporary file on.
  bool WriteSerialised(const std::u16string& path, const std::string& text);
  bool documentBorrowed_ = false;
  int32_t errorCode_ = kNoError;
  std::u16string errorText_;
  bool loadedFromBackup_ = false;
};

class CXMLParser final : public CParser {
 public:
  explicit CXMLParser(_xmlNode* root = nullptr);
  ~CXMLParser() override;
  CXMLParser(const CXMLParser&) = delete;
  CXMLParser& operator=(const CXMLParser&) = delete;

  bool SetRootElement(_xmlNode* node, bool borrowed);
  _xmlNode* GetRootElement() const;
  _xmlDoc* GetDocument() const { return document_; }
  bool Load(std::istream& stream) override;
  bool Save(std::ostream& stream) override;

 private:
  CParser* NewEmpty() const override { return new CXMLParser(); }
  _xmlDoc* document_ = nullptr;
};

class CJSONParser final : public CParser {
 public:
  CJSONParser();
  ~CJSONParser() override;
  CJSONParser(const CJSONParser&) = delete;
  CJSONParser& operator=(const CJSONParser&) = delete;

  json_t* GetDocument() const { return document_; }
  bool Load(std::istream& stream) override;
  // Load over text already in memory (a received message), without a stream's copies.
  bool LoadText(std::string_view text);
  bool Save(std::ostream& stream) override;

 private:
  CParser* NewEmpty() const override { return new CJSONParser(); }
  json_t* document_ = nullptr;
};

std::string U16ToUTF8CString(const std::u16string& text);
std::u16string TrimTrailingSeparators(const std::u16string& path, char16_t separator);
std::u16string AppendPathComponent(const std::u16string& path, const std::u16string& component, char16_t separator);
// Replaces the extension of the last path component ("Config.xml" -> "Config.bak"); a dot
// in a folder name is not taken for an extension.
std::u16string ReplaceExtension(const std::u16string& path, const std::u16string& extension);
