// CPersistent: the base of every persisted settings object. One Persist(PropertyBag&, bool)
// per object loads (false) and saves (true); the whole-file operations load from and save to
// XML or JSON document files. Used on the application thread.
#pragma once

#include <cstdint>
#include <string>

#include "app/framework/PersistentParser.h"
#include "app/framework/Property.h"

class CPersistent : public IPersistent, public IModifiable {
 public:
  CPersistent() = default;
  CPersistent(const CPersistent&) = default;
  CPersistent& operator=(const CPersistent& other) {
    IModifiable::operator=(other);
    return *this;
  }
  ~CPersistent() override = default;

  // Persists this object as the child `name` of parent.
  void Persist(PropertyBag& parent, const std::u16string& name, bool save, bool skipSave) override;
  bool IsLoadDisabled() const override { return loadDisabled_; }
  void SetLoadDisabled(bool disabled) override { loadDisabled_ = disabled; }
  bool IsSaveDisabled() const override { return saveDisabled_; }
  void SetSaveDisabled(bool disabled) override { saveDisabled_ = disabled; }
  bool IsModified() const override { return modified_; }
  bool ResetModified() override {
    bool was = modified_;
    modified_ = false;
    return was;
  }
  void SetModified(bool modified) override { modified_ = modified; }

  // The object's own values in bag; each persisted class overrides it.
  virtual void Persist(PropertyBag& bag, bool save) {}
  virtual void PersistXML(CXMLParser& document, const std::u16string& rootName, bool save);
  virtual void PersistJSON(CJSONParser& document, bool save);
  virtual bool PersistXMLFile(const std::u16string& path, const std::u16string& rootName, bool save, bool skipRead);
  virtual bool PersistJSONFile(const std::u16string& path, bool save, bool skipRead);

  bool LastFileFailed() const { return lastFileFailed_; }
  bool LastFileSaved() const { return lastFileSaved_; }
  int32_t LastErrorCode() const { return lastErrorCode_; }
  const std::u16string& LastErrorText() const { return lastErrorText_; }
  void SetPersistenceOff(bool off) { persistenceOff_ = off; }

 private:
  bool DirectionDisabled(bool save) const { return save ? saveDisabled_ : loadDisabled_; }
  void TakeError(const CParser& parser) {
    lastErrorCode_ = parser.GetErrorCode();
    lastErrorText_ = parser.GetErrorText();
  }
  // Clears the last file's outcome and reads the file unless told not to.
  void StartFile(CParser& document, const std::u16string& path, bool skipRead);
  bool FinishFile(CParser& document, const std::u16string& path, bool save);
  // The text of this object's values alone, in a document of their own.
  bool OwnValuesText(const std::u16string& rootName, std::string& text);

  // What the last XML file save left: the file it wrote (or found holding its text), the
  // text of the object's own values then, and the file's identity and times after it. A save
  // of the same values to a file that has not changed since has nothing to write, and reads
  // nothing: the file's load and parse cost ms on the application thread at each presence
  // change. Empty until such a save.
  struct SavedFile {
    std::u16string path;
    std::string values;
    std::string stamp;
  };
  SavedFile savedFile_;

  bool persistenceOff_ = false;
  bool modified_ = true;
  bool loadDisabled_ = false;
  bool saveDisabled_ = false;
  bool lastFileFailed_ = false;
  bool lastFileSaved_ = false;
  int32_t lastErrorCode_ = 0;
  std::u16string lastErrorText_;
};
