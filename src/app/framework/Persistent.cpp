// CPersistent: persistence by name, into documents and into document files.
#include "app/framework/Persistent.h"

#include <libxml/tree.h>

#include <filesystem>

#include "app/framework/AppLog.h"

namespace {
const char kSource[] = "Persistent";
}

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

bool CPersistent::PersistXMLFile(const std::u16string& path, const std::u16string& rootName, bool save, bool skipRead) {
  if (DirectionDisabled(save)) return true;
  CXMLParser document;
  StartFile(document, path, skipRead);
  if (!document.GetRootElement()) {
    std::string root8 = U16ToUTF8(rootName);
    document.SetRootElement(
        xmlNewDocNode(document.GetDocument(), nullptr, reinterpret_cast<const xmlChar*>(root8.c_str()), nullptr), false);
  }
  PersistXML(document, rootName, save);
  return FinishFile(document, path, save);
}

bool CPersistent::PersistJSONFile(const std::u16string& path, bool save, bool skipRead) {
  if (DirectionDisabled(save)) return true;
  CJSONParser document;
  StartFile(document, path, skipRead);
  PersistJSON(document, save);
  return FinishFile(document, path, save);
}
