// The transcription service's typed documents: which member is written when, the lists and
// the lines a parsed call and contact leave in the log.
#include "app/narvio/NarvioData.h"

#include <type_traits>

#include "app/framework/AppLog.h"

namespace {

const char kSource[] = "NarvioData";

// A text written only when it holds something.
void PersistIfSet(CPropertyString& text, PropertyBag& bag, const std::u16string& key, bool save) {
  text.Persist(bag, key, save, text.GetValue().empty());
}

// A member written only when it changed; the flag is clear after every visit, load or save.
void PersistIfModified(CProperty& member, PropertyBag& bag, const std::u16string& key, bool save) {
  const bool modified = member.ResetModified();
  member.Persist(bag, key, save, !modified);
  member.ResetModified();
}

// The XML form of a list: one "item" element per entry under the key's element.
const char16_t kXmlItem[] = u"item";

bool IsJson(const PropertyBag& bag) { return bag.GetNode().GetJSONValue() != nullptr; }

// One list entry loaded into a new element, kept unless it then reports itself load-disabled.
template <class T>
void AppendLoaded(TPropertyArray<T>& list, const PersistentItem& entry, bool noSave) {
  CPropertyBag element(entry, noSave);
  T* item = new T();
  item->Persist(element, false);
  if (item->IsLoadDisabled()) {
    delete item;
    return;
  }
  item->SetSaveDisabled(noSave);
  list.Append(item);
}

// A list under key, created on every save (also when empty). Loading appends, in document
// order, every entry that does not then report itself load-disabled. In JSON the list is an
// array of texts or of objects.
template <class T>
void PersistList(TPropertyArray<T>& list, PropertyBag& bag, const std::u16string& key, bool save) {
  if (!bag.IsValid() || (save ? list.IsSaveDisabled() : list.IsLoadDisabled())) return;
  constexpr bool kObjects = std::is_base_of_v<CPersistent, T>;
  if (!IsJson(bag)) {
    CPropertyBag element(bag, key, save, bag.GetNoSave());
    if (!save && !element.IsValid()) return;
    if (save) {
      for (T* item : list) {
        if (item->IsSaveDisabled()) continue;
        CPropertyBag child(element, kXmlItem, true, bag.GetNoSave());
        item->Persist(child, true);
      }
      return;
    }
    for (const PersistentItem& entry : element.GetChildren(kXmlItem)) AppendLoaded(list, entry, bag.GetNoSave());
    return;
  }
  if (save) {
    CPropertyBag array(PersistentItem{bag.GetAdapter(), bag.GetNode()}, 0, key, true, bag.GetNoSave());
    if (!array.IsValid()) return;
    for (T* item : list) {
      if (item->IsSaveDisabled()) continue;
      if constexpr (kObjects) {
        CPropertyBag element(array.AppendObject(), bag.GetNoSave());
        item->Persist(element, true);
      } else {
        CPropertyArrayElement writer(PersistentItem{array.GetAdapter(), array.GetNode()});
        item->Persist(writer, true);
      }
    }
    return;
  }
  CPropertyBag array(bag, key, false, bag.GetNoSave());
  if (!array.IsValid() || !array.GetAdapter()) return;
  const int64_t size = array.GetAdapter()->GetArraySize();
  for (int64_t i = 0; i < size; ++i) {
    PersistentNode node = array.GetAdapter()->GetItem(static_cast<size_t>(i));
    if (!node.IsValid()) continue;
    AppendLoaded(list, PersistentItem{node.GetWrapper(), node}, bag.GetNoSave());
  }
}

}  // namespace

CNarvioRemoteIdent::CNarvioRemoteIdent() {
  mIdent.ResetModified();
  mProvider.ResetModified();
}

void CNarvioRemoteIdent::Persist(PropertyBag& bag, bool save) {
  PersistIfSet(mIdent, bag, u"id", save);
  PersistIfSet(mProvider, bag, u"provider", save);
}

bool CNarvioRemoteIdent::IsModified() const { return mIdent.IsModified() || mProvider.IsModified(); }

CNarvioContact::CNarvioContact() {
  for (CPropertyString* text : {&mDisplayName, &mFirstName, &mMiddleName, &mLastName, &mType, &mContactUrl, &mCompany})
    text->ResetModified();
  mEmail.ResetModified();
}

void CNarvioContact::Persist(PropertyBag& bag, bool save) {
  mRemote.Persist(bag, u"remote", save, false);
  PersistIfModified(mDisplayName, bag, u"displayName", save);
  PersistIfModified(mFirstName, bag, u"firstName", save);
  PersistIfModified(mMiddleName, bag, u"middleName", save);
  PersistIfModified(mLastName, bag, u"lastName", save);
  PersistIfModified(mType, bag, u"type", save);
  PersistIfModified(mContactUrl, bag, u"contactUrl", save);
  PersistIfModified(mCompany, bag, u"company", save);
  PersistList(mEmail, bag, u"email", save);
  if (save) return;
  // Names of a person: debug level only, never among the errors a user sends in.
  LogApp(kSource, __LINE__, eLogLevelDebug,
         Concat(u"NARVIO CALL CONTACT PARSED : ", u";mIdent=", mRemote.mIdent, u";mProvider=", mRemote.mProvider,
                u";mDisplayName=", mDisplayName, u";mFirstName=", mFirstName, u";mMiddleName=", mMiddleName,
                u";mLastName=", mLastName));
}

bool CNarvioContact::IsModified() const {
  if (mRemote.IsModified() || mEmail.IsModified()) return true;
  for (const CPropertyString* text :
       {&mDisplayName, &mFirstName, &mMiddleName, &mLastName, &mType, &mContactUrl, &mCompany})
    if (text->IsModified()) return true;
  return false;
}

CNarvioCall::CNarvioCall() {
  mStartedAt.ResetModified();
  mAcceptedAt.ResetModified();
  mFinishedAt.ResetModified();
}

void CNarvioCall::Persist(PropertyBag& bag, bool save) {
  PersistIfSet(mIdent, bag, u"_id", save);
  PersistIfSet(mSummary, bag, u"summary", save);
  PersistIfSet(mDirection, bag, u"direction", save);
  PersistIfSet(mType, bag, u"type", save);
  PersistIfSet(mSource, bag, u"source", save);
  PersistIfSet(mStatus, bag, u"status", save);
  PersistIfModified(mStartedAt, bag, u"startedAt", save);
  PersistIfModified(mAcceptedAt, bag, u"acceptedAt", save);
  PersistIfModified(mFinishedAt, bag, u"finishedAt", save);
  PersistIfSet(mRemotePhone, bag, u"remotePhone", save);
  PersistIfSet(mLocalPhone, bag, u"localPhone", save);
  if (!save || mContact.IsModified()) mContact.Persist(bag, u"contact", save, false);
  if (save) return;
  // The summary is what was said in the call: debug level only.
  LogApp(kSource, __LINE__, eLogLevelDebug,
         Concat(u"NARVIO CALL PARSED : ", u";mIdent=", mIdent, u";mSummary=", mSummary, u";mDirection=", mDirection,
                u";mStatus=", mStatus, u";mStartedAt=", ToU16(mStartedAt.GetTime())));
}

void CNarvioRecordingStream::Persist(PropertyBag& bag, bool save) {
  PersistIfSet(mFileId, bag, u"fileId", save);
  PersistIfSet(mLanguageCode, bag, u"languageCode", save);
  PersistIfSet(mOrigin, bag, u"origin", save);
}

CNarvioRecording::CNarvioRecording() {
  mStartedAt.ResetModified();
  mEndedAt.ResetModified();
}

void CNarvioRecording::Persist(PropertyBag& bag, bool save) {
  PersistIfSet(mIdent, bag, u"_id", save);
  PersistIfModified(mStartedAt, bag, u"startedAt", save);
  PersistIfModified(mEndedAt, bag, u"endedAt", save);
  PersistIfModified(mDuration, bag, u"duration", save);
  PersistList(mStreams, bag, u"streams", save);
}

void CNarvioRecordingFile::Persist(PropertyBag& bag, bool save) {
  PersistIfSet(mCallId, bag, u"callId", save);
  PersistIfSet(mFileName, bag, u"fileName", save);
  PersistIfSet(mHash, bag, u"hash", save);
  PersistIfSet(mType, bag, u"type", save);
  PersistIfModified(mDuration, bag, u"duration", save);
}

void CNarvioRecordingFileResponse::Persist(PropertyBag& bag, bool save) {
  PersistIfSet(mFileId, bag, u"fileId", save);
  PersistIfModified(mSize, bag, u"size", save);
}
