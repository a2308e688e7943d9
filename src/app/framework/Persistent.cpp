// CPersistent: persistence by name, into documents and into document files.
#include "app/framework/Persistent.h"

#include <libxml/tree.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"

namespace {
const char kSource[] = "Persistent";

// The file's device, inode, size, change and modification times, "" when it cannot be
// read: any write, rename over it or touch by someone else gives another text.
std::string FileStamp(const std::u16string& path) {
  struct stat st = {};
  if (::stat(U16ToUTF8CString(path).c_str(), &st) != 0) return {};
  std::ostringstream out;
  out << st.st_dev << ':' << st.st_ino << ':' << st.st_size << ':' << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec
      << ':' << st.st_ctim.tv_sec << '.' << st.st_ctim.tv_nsec;
  return out.str();
}

bool Exists(const std::u16string& path) {
  struct stat st = {};
  return ::stat(U16ToUTF8CString(path).c_str(), &st) == 0;
}
}  // namespace

void CPersistent::Persist(PropertyBag& parent, const std::u16string& name, bool save, bool skipSave) {
  if (DirectionDisabled(save)) return;
  if (persistenceOff_) return;
  CPropertyBag child(parent, name, false, parent.GetNoSave());
  if (save && child.IsValid()) child.RemoveAllChildren();
  if (!child.IsValid()) {
    CPropertyBag created(parent, name, save, parent.GetNoSave());
    Persist(created, save);
    return;
  }
  Persist(child, save);
}

void CPersistent::PersistXML(CXMLParser& document, const std::u16string& rootName, bool save) {
  if (DirectionDisabled(save)) return;
  xmlNode* root = document.GetRootElement();
  std::string root8 = U16ToUTF8(rootName);
  if (!root || root8 != reinterpret_cast<const char*>(root->name)) {
    xmlNode* fresh = xmlNewDocNode(document.GetDocument(), nullptr, reinterpret_cast<const xmlChar*>(root8.c_str()), nullptr);
    if (!fresh || !document.SetRootElement(fresh, false)) {
      if (fresh) xmlFreeNode(fresh);
      LogApp(kSource, __LINE__, eLogLevelError, u"Failed to persist XML document");
      return;
    }
    // The detached earlier root is no longer part of the document.
    if (root) xmlFreeNode(root);
  }
  if (persistenceOff_) return;
  CPropertyBag bag(document, rootName, false);
  if (!bag.IsValid()) {
    LogApp(kSource, __LINE__, eLogLevelError, u"Something has gone horribly wrong! Cannot find the the root node.");
    return;
  }
  Persist(bag, save);
}

void CPersistent::PersistJSON(CJSONParser& document, bool save) {
  if (DirectionDisabled(save)) return;
  CPropertyBag bag(document, false);
  Persist(bag, save);
}

void CPersistent::StartFile(CParser& document, const std::u16string& path, bool skipRead) {
  lastErrorCode_ = 0;
  lastErrorText_.clear();
  lastFileFailed_ = false;
  lastFileSaved_ = false;
  if (!skipRead) {
    bool ok = document.LoadFile(path);
    lastFileFailed_ = !ok;
    if (!ok) TakeError(document);
  }
}

bool CPersistent::FinishFile(CParser& document, const std::u16string& path, bool save) {
  if (save && !IsSaveDisabled()) {
    lastFileSaved_ = true;
    bool ok = document.SaveFile(path);
    lastFileFailed_ = !ok;
    if (!ok) TakeError(document);
  }
  return !lastFileFailed_;
}

bool CPersistent::OwnValuesText(const std::u16string& rootName, std::string& text) {
  CXMLParser own;
  EnsureRoot(own, rootName);
  PersistXML(own, rootName, true);
  std::ostringstream stream;
  if (!own.Save(stream)) return false;
  text = std::move(stream).str();
  return true;
}

void CPersistent::EnsureRoot(CXMLParser& document, const std::u16string& rootName) {
  if (document.GetRootElement()) return;
  std::string root8 = U16ToUTF8(rootName);
  document.SetRootElement(
      xmlNewDocNode(document.GetDocument(), nullptr, reinterpret_cast<const xmlChar*>(root8.c_str()), nullptr), false);
}

// A save merges the values into what the file holds (its other elements stay): with the same
// values and the file as the last save left it, the merge is that file again, and the save
// (with its backup there) would write nothing.
bool CPersistent::SavedAlready(const std::u16string& path, const std::string& values) const {
  return savedFile_.path == path && savedFile_.values == values && !savedFile_.stamp.empty() &&
         FileStamp(path) == savedFile_.stamp && Exists(ReplaceExtension(path, u"bak"));
}

void CPersistent::ReportSavedAlready() {
  lastErrorCode_ = 0;
  lastErrorText_.clear();
  lastFileFailed_ = false;
  lastFileSaved_ = true;
}

bool CPersistent::PersistXMLFile(const std::u16string& path, const std::u16string& rootName, bool save, bool skipRead) {
  if (DirectionDisabled(save)) return true;
  // A load or a save that answers whether the file reached the disk comes after every
  // background save: their writes are done and their outcomes applied first.
  FinishBackgroundSaves();
  std::string values;
  const bool mergesFile = save && !skipRead && !persistenceOff_;
  if (mergesFile && OwnValuesText(rootName, values) && SavedAlready(path, values)) {
    ReportSavedAlready();
    return true;
  }
  savedFile_ = SavedFile{};
  CXMLParser document;
  StartFile(document, path, skipRead);
  EnsureRoot(document, rootName);
  PersistXML(document, rootName, save);
  const bool done = FinishFile(document, path, save);
  // Only a file that loaded as itself: one read from its backup is written whole next time.
  if (mergesFile && done && !values.empty() && !lastFileFailed_ && !document.LoadedFromBackup())
    savedFile_ = SavedFile{path, std::move(values), FileStamp(path)};
  return done;
}

bool CPersistent::PersistJSONFile(const std::u16string& path, bool save, bool skipRead) {
  if (DirectionDisabled(save)) return true;
  FinishBackgroundSaves();
  CJSONParser document;
  StartFile(document, path, skipRead);
  PersistJSON(document, save);
  return FinishFile(document, path, save);
}

CDocumentWriter& CPersistent::WriterSlot::Make() {
  if (writer_) return *writer_;
  auto write = [](const std::u16string& path, const std::string& text) {
    CXMLParser parser;
    CDocumentWriter::Outcome outcome;
    outcome.ok = parser.SaveText(path, text);
    outcome.code = parser.GetErrorCode();
    outcome.text = parser.GetErrorText();
    if (outcome.ok) outcome.stamp = FileStamp(path);
    return outcome;
  };
  auto post = [](std::function<void()> run) {
    return CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(std::move(run), std::chrono::milliseconds(0), 0,
                                                                        u"The outcome of a background save") != 0;
  };
  writer_ = std::make_unique<CDocumentWriter>(write, post);
  return *writer_;
}

void CPersistent::SaveXMLFileInBackground(const std::u16string& path, const std::u16string& rootName,
                                          std::function<void()> done) {
  if (DirectionDisabled(true) || persistenceOff_) {
    PersistXMLFile(path, rootName, true, false);
    if (done) done();
    return;
  }
  std::string values;
  if (!OwnValuesText(rootName, values)) values.clear();
  // The merge starts from the newest text handed to the writer, which the file holds once
  // the writer is through: the disk may still have an older one.
  std::string newest;
  const bool held = writer_.get() && writer_.get()->NewestText(path, newest);
  if (!held && !values.empty() && SavedAlready(path, values)) {
    ReportSavedAlready();
    if (done) done();
    return;
  }
  savedFile_ = SavedFile{};
  CXMLParser document;
  bool fromBackup = false;
  if (held) {
    lastErrorCode_ = 0;
    lastErrorText_.clear();
    lastFileFailed_ = false;
    lastFileSaved_ = false;
    std::istringstream in(newest);
    document.Load(in);
  } else {
    StartFile(document, path, false);
    fromBackup = document.LoadedFromBackup();
  }
  EnsureRoot(document, rootName);
  PersistXML(document, rootName, true);
  lastFileSaved_ = true;
  std::string text;
  if (!document.Serialise(U16ToUTF8CString(ReplaceExtension(path, u"$$$")), text)) {
    lastFileFailed_ = true;
    TakeError(document);
    if (done) done();
    return;
  }
  // A failed read before a save that succeeds still reports the read's code and text, as a
  // save made at once does.
  const int32_t readCode = lastErrorCode_;
  const std::u16string readText = lastErrorText_;
  auto finished = [this, path, values = std::move(values), fromBackup, readCode, readText,
                   done = std::move(done)](const CDocumentWriter::Outcome& outcome) {
    lastFileSaved_ = true;
    lastFileFailed_ = !outcome.ok;
    lastErrorCode_ = outcome.ok ? readCode : outcome.code;
    lastErrorText_ = outcome.ok ? readText : outcome.text;
    // Only the newest save for the file may tell a later one that it has nothing to write.
    if (outcome.ok && !fromBackup && !values.empty() && !writer_.get()->Holds(path))
      savedFile_ = SavedFile{path, values, outcome.stamp};
    if (done) done();
  };
  writer_.Make().Queue(path, std::move(text), std::move(finished));
}
