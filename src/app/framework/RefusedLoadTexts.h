// The texts a load of the options file found that a setting's table does not hold (a
// hand-written "record_format" 99): noted while a CollectRefusedLoadTexts lives on the loading
// thread, and written to the log once it is open (the file's load comes before the debug log
// opens). Application thread.
#pragma once

#include <string>

// While one lives, NoteRefusedLoadText keeps what it is told for LogRefusedLoadTexts. Loads of
// other documents (a provisioning file, a service's answer) say nothing.
class CollectRefusedLoadTexts {
 public:
  CollectRefusedLoadTexts();
  ~CollectRefusedLoadTexts();
  CollectRefusedLoadTexts(const CollectRefusedLoadTexts&) = delete;
  CollectRefusedLoadTexts& operator=(const CollectRefusedLoadTexts&) = delete;

 private:
  bool outer_;  // whether one was already collecting
};

// section: the element that holds the setting; text: what the file holds there (empty for an
// empty element); takes: the table's texts; stays: the text the setting keeps.
void NoteRefusedLoadText(const std::u16string& section, const std::u16string& name, const std::u16string& text,
                         const std::u16string& takes, const std::u16string& stays);

// One error line for each text noted since the last call, then none are kept.
void LogRefusedLoadTexts();
