// Document parsers and document files: loading with a backup fall-back, saving through a
// flushed temporary file renamed over the target.
#include "app/framework/PersistentParser.h"

#include <jansson.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "app/framework/AppLog.h"
#include "app/framework/DurableFile.h"
#include "app/framework/Tools.h"

namespace {

const char kSource[] = "PersistentParser";
std::mutex g_documentWriteLock;

bool Exists(const std::string& path, int* errorNumber) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (errorNumber) *errorNumber = ec.value();
  return !ec && std::filesystem::exists(st);
}

// The path and why the step failed, for the error text and the log ("...: No space left on
// device"): a bare path would not tell the user what to mend.
std::u16string WithReason(const std::u16string& path, int errorNumber) {
  return Concat(path, u": ", durable_file::Reason(errorNumber));
}

void RemoveQuietly(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace

std::string U16ToUTF8CString(const std::u16string& text) {
  std::string s = U16ToUTF8(text);
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

std::u16string TrimTrailingSeparators(const std::u16string& path, char16_t separator) {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == separator) --end;
  return path.substr(0, end);
}

std::u16string AppendPathComponent(const std::u16string& path, const std::u16string& component, char16_t separator) {
  std::u16string out = path;
  if (!out.empty() && (component.empty() || component[0] != separator)) out.push_back(separator);
  out += component;
  return out;
}

std::u16string ReplaceExtension(const std::u16string& path, const std::u16string& extension) {
  size_t slash = path.find_last_of(u'/');
  size_t dot = path.find_last_of(u'.');
  if (dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash)) {
    return path.substr(0, dot + 1) + extension;
  }
  return path + u"." + extension;
}

bool CParser::LoadPath(const std::u16string& path, bool logAsError) {
  std::string p = U16ToUTF8CString(path);
  int level = logAsError ? eLogLevelError : eLogLevelDebug;
  int errorNumber = 0;
  if (!Exists(p, &errorNumber)) {
    errorCode_ = kMissingFile;
    errorText_ = path;
    LogApp(kSource, __LINE__, level,
           Concat(u"Failed to load file  (", path, u") because it doesn't exist or because of error ", errorNumber));
    return false;
  }
  std::ifstream stream(p, std::ios::binary);
  if (!stream.is_open()) {
    errorCode_ = kOpenFailed;
    errorText_ = path;
    LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Failed to open file stream for reading - ", path));
    return false;
  }
  if (Load(stream)) return true;
  errorText_ = path;
  LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Failed to read or load file stream - ", path));
  return false;
}

bool CParser::LoadFile(const std::u16string& path) {
  LogApp(kSource, __LINE__, eLogLevelDebug, Concat(u"Loading file (", path, u")"));
  loadedFromBackup_ = false;
  std::string p = U16ToUTF8CString(path);
  bool mainExists = Exists(p, nullptr);
  if (mainExists && LoadPath(path, false)) return true;
  int32_t mainError = mainExists ? errorCode_ : static_cast<int32_t>(kMissingFile);
  std::u16string backup = ReplaceExtension(path, u"bak");
  if (!Exists(U16ToUTF8CString(backup), nullptr)) {
    if (!mainExists) {
      errorCode_ = kMissingFile;
      errorText_ = path;
      LogApp(kSource, __LINE__, eLogLevelDebug,
             Concat(u"Failed to load file  (", path, u") because it doesn't exist or because of error ", 0));
      return true;  // nothing on disk yet: the object keeps its defaults
    }
    errorCode_ = mainError;
    errorText_ = path;
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"Failed to load file  (", backup, u") because it doesn't exist or because of error ", 0));
    return false;
  }
  if (LoadPath(backup, true)) {
    loadedFromBackup_ = true;
    errorCode_ = kNoError;
    errorText_.clear();
    return true;
  }
  return false;
}

bool CParser::WriteFile(const std::string& pathUtf8) {
  std::string text;
  return Serialise(pathUtf8, text) && WriteText(pathUtf8, text);
}

bool CParser::Serialise(const std::string& pathUtf8, std::string& text) {
  std::ostringstream stream;
  if (!Save(stream)) {
    errorText_ = UTF8ToU16(pathUtf8);
    LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Failed to write file stream - ", pathUtf8));
    return false;
  }
  text = std::move(stream).str();
  return true;
}

bool CParser::WriteText(const std::string& pathUtf8, const std::string& text) {
  bool opened = false;
  const int error = durable_file::WritePrivateFile(pathUtf8, text, opened);
  if (error != 0) {
    errorCode_ = opened ? kWriteFailed : kOpenFailed;
    errorText_ = WithReason(UTF8ToU16(pathUtf8), error);
    LogApp(
        kSource, __LINE__, eLogLevelError,
        Concat(opened ? u"Failed to write file stream - " : u"Failed to open file stream for writing - ", errorText_));
    return false;
  }
  return true;
}

// A kill or a crash at any moment leaves the target and its backup each whole: both are
// only ever replaced by a rename of a file already synced to disk, and the folder is synced
// before the save counts as done. The backup used to be truncated and refilled in place,
// which a kill in between left empty.
bool CParser::SaveFile(const std::u16string& path) {
  LogApp(kSource, __LINE__, eLogLevelDebug, Concat(u"Saving file (", path, u")"));
  std::string text;
  if (!Serialise(U16ToUTF8CString(ReplaceExtension(path, u"$$$")), text)) return false;
  return WriteSerialised(path, text);
}

bool CParser::SaveText(const std::u16string& path, const std::string& text) {
  LogApp(kSource, __LINE__, eLogLevelDebug, Concat(u"Saving file (", path, u")"));
  errorCode_ = kNoError;
  errorText_.clear();
  return WriteSerialised(path, text);
}

bool CParser::WriteSerialised(const std::u16string& path, const std::string& text) {
  const std::u16string temporary = ReplaceExtension(path, u"$$$");
  const std::u16string backup = ReplaceExtension(path, u"bak");
  const std::string target8 = U16ToUTF8CString(path);
  const std::string temp8 = U16ToUTF8CString(temporary);
  const std::string backup8 = U16ToUTF8CString(backup);
  const std::string backupTemp8 = U16ToUTF8CString(ReplaceExtension(path, u"bak.$$$"));

  std::string previous;
  const bool targetRead =
      Exists(target8, nullptr) && durable_file::ReadWholeFile(target8, kMaxDocumentBytes, previous) == 0;
  // The same text again, with a backup beside it, changes nothing on disk: the file was
  // synced when it was written. Writing it anyway cost three disk syncs on the application
  // thread for each presence change after a registration, in front of the next request.
  if (targetRead && previous == text && Exists(backup8, nullptr)) return true;

  if (!WriteText(temp8, text)) return false;

  if (targetRead) {
    // Only a file that still loads becomes the backup: after a load that fell back to the
    // backup, copying the broken file over it would lose the last good settings. The copy
    // is private whatever the original's mode: it holds the same secrets.
    std::unique_ptr<CParser> probe(NewEmpty());
    std::istringstream in(previous);
    if (probe->Load(in)) {
      bool opened = false;
      int error = durable_file::WritePrivateFile(backupTemp8, previous, opened);
      if (error == 0) error = durable_file::Rename(backupTemp8, backup8);
      if (error != 0) {
        RemoveQuietly(backupTemp8);
        RemoveQuietly(temp8);
        errorCode_ = kCopyFailed;
        errorText_ = WithReason(backup, error);
        LogApp(kSource, __LINE__, eLogLevelError,
               Concat(u"Failed to copy file from (", path, u") to (", backup, u") with error ", error, u" (",
                      durable_file::Reason(error), u")"));
        return false;
      }
    }
  }
  if (const int error = durable_file::Rename(temp8, target8); error != 0) {
    RemoveQuietly(temp8);
    errorCode_ = kCopyFailed;
    errorText_ = WithReason(path, error);
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"Failed to copy file from (", temporary, u") to (", path, u") with error ", error, u" (",
                  durable_file::Reason(error), u")"));
    return false;
  }
  // The new file is in place; until the folder is synced a crash of the machine could still
  // bring the old one back, so the save is not reported done before.
  if (const int error = durable_file::SyncParentFolder(target8); error != 0) {
    errorCode_ = kWriteFailed;
    errorText_ = WithReason(path, error);
    LogApp(kSource, __LINE__, eLogLevelError, Concat(u"Failed to write file stream - ", errorText_));
    return false;
  }
  return true;
}

CXMLParser::CXMLParser(_xmlNode* root) {
  document_ = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (root) xmlDocSetRootElement(document_, root);
}

CXMLParser::~CXMLParser() {
  if (document_ && !documentBorrowed_) xmlFreeDoc(document_);
}

bool CXMLParser::SetRootElement(_xmlNode* node, bool borrowed) {
  documentBorrowed_ = borrowed;
  if (!document_) document_ = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
  if (!node) return false;
  xmlDocSetRootElement(document_, node);
  return xmlDocGetRootElement(document_) == node;
}

_xmlNode* CXMLParser::GetRootElement() const { return document_ ? xmlDocGetRootElement(document_) : nullptr; }

namespace {
void IgnoreXmlMessage(void*, const char*, ...) {}

// Outside input that does not parse is reported through the error code and the log; the
// library's own messages would only go to stderr. libxml2 keeps these hooks per thread.
class QuietXmlErrors {
 public:
  QuietXmlErrors() : saved_(xmlGenericError), savedContext_(xmlGenericErrorContext) {
    xmlSetGenericErrorFunc(nullptr, IgnoreXmlMessage);
  }
  ~QuietXmlErrors() { xmlSetGenericErrorFunc(savedContext_, saved_); }

 private:
  xmlGenericErrorFunc saved_;
  void* savedContext_;
};
}  // namespace

bool CXMLParser::Load(std::istream& stream) {
  QuietXmlErrors quiet;
  xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr);
  if (!ctxt) {
    errorCode_ = kParseFailed;
    return false;
  }
  // Outside input: no network access, no external subset, no entity substitution (the
  // defaults keep external entities unresolved), blank text dropped.
  xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  std::vector<char> buffer(32768);
  int64_t total = 0;
  bool ok = true;
  while (true) {
    std::fill(buffer.begin(), buffer.end(), 0);
    stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (stream.bad()) {
      errorCode_ = kReadFailed;
      ok = false;
      break;
    }
    std::streamsize got = stream.gcount();
    total += got;
    if (total > kMaxDocumentBytes) {
      errorCode_ = kParseFailed;
      ok = false;
      break;
    }
    if (got > 0) xmlParseChunk(ctxt, buffer.data(), static_cast<int>(got), 0);
    if (stream.eof()) break;
  }
  if (ok) {
    xmlParseChunk(ctxt, nullptr, 0, 1);
    if (!ctxt->wellFormed || !ctxt->myDoc || !xmlDocGetRootElement(ctxt->myDoc)) {
      errorCode_ = kParseFailed;
      ok = false;
    }
  }
  if (ok) {
    if (document_ && !documentBorrowed_) xmlFreeDoc(document_);
    document_ = ctxt->myDoc;
    documentBorrowed_ = false;
    ctxt->myDoc = nullptr;
  } else if (ctxt->myDoc) {
    xmlFreeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
  }
  xmlFreeParserCtxt(ctxt);
  return ok;
}

bool CXMLParser::Save(std::ostream& stream) {
  errorCode_ = kNoError;
  errorText_.clear();
  if (!document_) {
    errorCode_ = kParseFailed;
    return false;
  }
  xmlChar* text = nullptr;
  int size = 0;
  xmlIndentTreeOutput = 1;
  xmlDocDumpFormatMemory(document_, &text, &size, 1);
  if (!text) {
    errorCode_ = kParseFailed;
    return false;
  }
  bool ok;
  {
    std::lock_guard<std::mutex> lock(g_documentWriteLock);
    stream.write(reinterpret_cast<const char*>(text), size);
    ok = !stream.fail() && !stream.bad();
  }
  xmlFree(text);
  if (!ok) errorCode_ = kWriteFailed;
  return ok;
}

CJSONParser::CJSONParser() : document_(json_object()) {}

CJSONParser::~CJSONParser() { json_decref(document_); }

bool CJSONParser::Load(std::istream& stream) {
  int64_t remaining = 0;
  try {
    remaining = GetRemainingSize(stream);
  } catch (const std::ios_base::failure& e) {
    errorCode_ = kParseFailed;
    LogApp(kSource, __LINE__, eLogLevelError,
           Concat(u"GetRemainingSize() has thrown an std::ios_base::failure exception. String: \"", e.what(), u"\"."));
    return false;
  } catch (...) {
    errorCode_ = kParseFailed;
    LogApp(kSource, __LINE__, eLogLevelError, u"GetRemainingSize() failed with unknown exception");
    return false;
  }
  if (remaining > kMaxDocumentBytes || remaining < 0) {
    errorCode_ = kParseFailed;
    return false;
  }
  std::string text(static_cast<size_t>(remaining), '\0');
  stream.read(text.data(), remaining);
  if (stream.fail() || stream.bad()) {
    errorCode_ = kReadFailed;
    return false;
  }
  return LoadText(text);
}

bool CJSONParser::LoadText(std::string_view text) {
  if (text.size() > static_cast<uint64_t>(kMaxDocumentBytes)) {
    errorCode_ = kParseFailed;
    return false;
  }
  json_error_t error;
  json_t* parsed = json_loadb(text.data(), text.size(), JSON_REJECT_DUPLICATES, &error);
  if (!parsed) {
    errorCode_ = kParseFailed;
    return false;
  }
  json_decref(document_);
  document_ = parsed;
  return true;
}

bool CJSONParser::Save(std::ostream& stream) {
  char* text = document_ ? json_dumps(document_, JSON_INDENT(2)) : nullptr;
  if (!text) {
    errorCode_ = kParseFailed;
    return false;
  }
  bool ok;
  {
    std::lock_guard<std::mutex> lock(g_documentWriteLock);
    stream << text;
    ok = !stream.fail() && !stream.bad();
  }
  free(text);
  if (!ok) errorCode_ = kWriteFailed;
  return ok;
}
