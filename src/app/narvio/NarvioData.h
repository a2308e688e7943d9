// The transcription service's documents in typed, persisted form: a call with its contact, a
// contact with its identity at an outside provider, a recording with its streams, a recording
// file and the answer naming one. Values owned by whoever makes them, used on the application
// thread; each persists under the service's own key names into a JSON or XML document.
#pragma once

#include <string>

#include "app/framework/PropertyArray.h"

// A contact's identity at an outside provider (a CRM, an address book).
class CNarvioRemoteIdent : public CPersistent {
 public:
  CNarvioRemoteIdent();
  ~CNarvioRemoteIdent() override = default;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  // Either text changed since it was last cleared; asks without clearing.
  bool IsModified() const override;

  CPropertyString mIdent;     // "id"
  CPropertyString mProvider;  // "provider"
};

class CNarvioContact : public CPersistent {
 public:
  CNarvioContact();
  ~CNarvioContact() override = default;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  // The remote identity, a text or the e-mail list changed; asks without clearing.
  bool IsModified() const override;

  CNarvioRemoteIdent mRemote;  // "remote"
  CPropertyString mDisplayName;
  CPropertyString mFirstName;
  CPropertyString mMiddleName;
  CPropertyString mLastName;
  CPropertyString mType;
  CPropertyString mContactUrl;
  CPropertyString mCompany;
  TPropertyArray<CPropertyString> mEmail;  // "email", the addresses in order
};

class CNarvioCall : public CPersistent {
 public:
  CNarvioCall();
  ~CNarvioCall() override = default;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;

  CPropertyString mIdent;  // "_id", the service's id of the call
  CPropertyString mSummary;
  CPropertyString mDirection;
  CPropertyString mType;
  CPropertyString mSource;
  CPropertyString mStatus;
  CPropertyDateTime mStartedAt;  // the three times start at construction, not modified
  CPropertyDateTime mAcceptedAt;
  CPropertyDateTime mFinishedAt;
  CPropertyString mRemotePhone;
  CPropertyString mLocalPhone;
  CNarvioContact mContact;  // "contact", written only while it reports a change
};

// One stream of a recording: only ever persisted as an entry of the recording's list.
class CNarvioRecordingStream : public CPersistent {
 public:
  CNarvioRecordingStream() = default;
  ~CNarvioRecordingStream() override = default;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;

  CPropertyString mFileId;
  CPropertyString mLanguageCode;
  CPropertyString mOrigin;
};

class CNarvioRecording : public CPersistent {
 public:
  CNarvioRecording();
  ~CNarvioRecording() override = default;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;

  CPropertyString mIdent;  // "_id"
  CPropertyIntegerBase<int> mStartedAt;
  CPropertyIntegerBase<int> mEndedAt;
  CPropertyIntegerBase<int> mDuration;  // modified from construction: a new recording writes 0
  TPropertyArray<CNarvioRecordingStream> mStreams;
};

class CNarvioRecordingFile : public CPersistent {
 public:
  CNarvioRecordingFile() = default;
  ~CNarvioRecordingFile() override = default;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;

  CPropertyString mCallId;
  CPropertyString mFileName;
  CPropertyString mHash;
  CPropertyString mType;
  CPropertyIntegerBase<int> mDuration;  // modified from construction, like the recording's
};

class CNarvioRecordingFileResponse : public CPersistent {
 public:
  CNarvioRecordingFileResponse() = default;
  ~CNarvioRecordingFileResponse() override = default;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;

  CPropertyString mFileId;
  CPropertyIntegerBase<int> mSize;  // modified from construction
};
