// CPersistent: the base of every persisted settings object. One Persist(PropertyBag&, bool)
// per object loads (false) and saves (true); the whole-file operations load from and save to
// XML or JSON document files. Used on the application thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/framework/DocumentWriter.h"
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
  // The save PersistXMLFile(path, rootName, true, false) makes, for a caller that does not
  // wait for it: the document is merged and serialised here, the disk part runs on this
  // object's writer thread, and done runs afterwards on this thread with the outcome in the
  // last-outcome fields (at once when nothing had to be written). Saves reach the disk in
  // the order they were asked; every other file operation of the object first waits for them.
  void SaveXMLFileInBackground(const std::u16string& path, const std::u16string& rootName, std::function<void()> done);
  // Waits until the writer has written what it holds and its outcomes are applied.
  void FinishBackgroundSaves() {
    if (writer_.get()) writer_.get()->Finish();
  }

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
  // Gives the document a root element named rootName when it has none.
  static void EnsureRoot(CXMLParser& document, const std::u16string& rootName);
  // Whether the last save left path holding values, and nothing since touched it.
  bool SavedAlready(const std::u16string& path, const std::string& values) const;
  void ReportSavedAlready();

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

  // The writer thread of the background saves, made by the first one. A copy of the object
  // gets none of its own until it saves so: the writer belongs to the object that queued.
  class WriterSlot {
   public:
    WriterSlot() = default;
    WriterSlot(const WriterSlot&) {}
    WriterSlot& operator=(const WriterSlot&) { return *this; }
    CDocumentWriter* get() const { return writer_.get(); }
    CDocumentWriter& Make();

   private:
    std::unique_ptr<CDocumentWriter> writer_;
  };

  bool persistenceOff_ = false;
  bool modified_ = true;
  bool loadDisabled_ = false;
  bool saveDisabled_ = false;
  bool lastFileFailed_ = false;
  bool lastFileSaved_ = false;
  int32_t lastErrorCode_ = 0;
  std::u16string lastErrorText_;
  // Last member, so the first to go: its end writes what is still queued.
  WriterSlot writer_;
};
