// The transcription service's typed documents: which members a save writes (set, changed,
// always), what a load appends and keeps, the nested contact written only while it changed,
// the XML form of the lists, and the parse lines kept out of the error level.
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>
#include <jansson.h>

#include <functional>
#include <sstream>

#include "app/framework/PersistentParser.h"
#include "app/framework/TestSupport.h"
#include "app/narvio/NarvioData.h"

namespace {

// The record saved into a fresh JSON document, compact, members in the order written.
std::string SaveJson(CPersistent& record) {
  // Each save goes into a newly loaded empty object, so whatever the result holds was written by
  // this one save and nothing is left over from an earlier one.
  CJSONParser document;
  std::istringstream empty("{}");
  EXPECT_TRUE(document.Load(empty));
  record.PersistJSON(document, true);
  // json_dumps returns a malloc'd string, or null when it fails. A failure ends up as an empty
  // text, which matches no expected document, so the comparison fails instead of the helper
  // crashing. The compact form has no spaces, which lets the tests compare whole strings.
  char* text = json_dumps(document.GetDocument(), JSON_COMPACT);
  std::string out = text ? text : "";
  // The copy in out is made before the buffer is released; free accepts the null of a failed dump.
  free(text);
  return out;
}

// Returns void because ASSERT_TRUE needs it. A document that does not parse ends this helper
// alone: the calling test goes on with a record that was not loaded, so its own checks fail as
// well.
void LoadJson(CPersistent& record, const std::string& json) {
  CJSONParser document;
  std::istringstream in(json);
  ASSERT_TRUE(document.Load(in)) << json;
  record.PersistJSON(document, false);
}

const ptime kWhen = boost::posix_time::time_from_string("2026-03-04 05:06:07.123456");
// Made with the conversions the log test also uses for its expected line, so the rows do not spell
// out the date format. It must stay below kWhen, since globals of one file are initialised in
// order.
const std::string kWhenText = U16ToUTF8(ToU16(kWhen));

// A row gives a record and the results of two saves in succession. Comparing the two texts shows
// what decides a member's writing: one that is in the first text only is written because it
// changed, one that is in both is written because it is set, or regardless of its content.
struct SaveRow {
  const char* name;
  // Hands over a new object that the caller must delete; the loop puts it into a unique_ptr.
  std::function<CPersistent*()> make;  // the record as the row sets it up
  std::string first;                   // the first save
  std::string second;                  // the save right after it
};

// Nothing touches the record between its two saves, so each difference between the expected texts
// comes from the first save clearing a changed mark.
TEST(NarvioData, WhatEachSaveWrites) {
  const SaveRow rows[] = {
      {"a new call writes nothing", [] { return new CNarvioCall(); }, "{}", "{}"},
      {"an assigned start is written once",
       [] {
         auto* call = new CNarvioCall();
         call->mStartedAt = CPropertyDateTime(kWhen);
         return call;
       },
       R"({"startedAt":")" + kWhenText + R"("})", "{}"},
      {"texts are written while they hold something",
       [] {
         // The local phone is assigned an empty text and is missing from both results: for these
         // members the content decides, not the assignment. The other four come back in the second
         // save although nothing changed.
         auto* call = new CNarvioCall();
         call->mIdent = u"c/1";
         call->mDirection = u"outbound";
         call->mSource = u"desktop";
         call->mLocalPhone = u"";
         call->mRemotePhone = u"+15550100";
         return call;
       },
       R"({"_id":"c/1","direction":"outbound","source":"desktop","remotePhone":"+15550100"})",
       R"({"_id":"c/1","direction":"outbound","source":"desktop","remotePhone":"+15550100"})"},
      {"a call whose contact changed writes it once",
       [] {
         // One changed name inside the contact brings out the whole nested object, including its
         // empty identity and list. The second save drops the contact entirely, not just the name.
         auto* call = new CNarvioCall();
         call->mContact.mLastName = u"Lee";
         return call;
       },
       R"({"contact":{"remote":{},"lastName":"Lee","email":[]}})", "{}"},
      {"a new contact writes its identity and its list only", [] { return new CNarvioContact(); },
       R"({"remote":{},"email":[]})", R"({"remote":{},"email":[]})"},
      {"a contact's assigned first name is written once",
       [] {
         // The first name follows its changed mark and disappears from the second save, while the
         // list is written in full both times and in the order of the appends.
         auto* contact = new CNarvioContact();
         contact->mFirstName = u"Ann";
         contact->mEmail.Append(new CPropertyString(u"ann@example.org"));
         contact->mEmail.Append(new CPropertyString(u"a@example.org"));
         return contact;
       },
       R"({"remote":{},"firstName":"Ann","email":["ann@example.org","a@example.org"]})",
       R"({"remote":{},"email":["ann@example.org","a@example.org"]})"},
      {"the remote identity is written while set",
       [] {
         // The identity's two texts are repeated, but the company, also a text, is written once.
         // Which rule a text follows therefore depends on the member, not on its type.
         auto* contact = new CNarvioContact();
         contact->mRemote.mIdent = u"r1";
         contact->mRemote.mProvider = u"hubspot";
         contact->mCompany = u"Acme";
         return contact;
       },
       R"({"remote":{"id":"r1","provider":"hubspot"},"company":"Acme","email":[]})",
       R"({"remote":{"id":"r1","provider":"hubspot"},"email":[]})"},
      {"a new recording writes its duration once and its streams always", [] { return new CNarvioRecording(); },
       R"({"duration":0,"streams":[]})", R"({"streams":[]})"},
      {"a recording's streams in order",
       [] {
         // The end and the duration follow their changed marks; the duration was not assigned, yet
         // a new one counts as changed and gives 0. Each stream leaves out its own unset texts:
         // the first has no language code, the second no origin.
         auto* recording = new CNarvioRecording();
         recording->mIdent = u"rec9";
         recording->mEndedAt = CPropertyIntegerBase<int>(60);
         auto* local = new CNarvioRecordingStream();
         local->mFileId = u"f1";
         local->mOrigin = u"local";
         auto* remote = new CNarvioRecordingStream();
         remote->mFileId = u"f2";
         remote->mLanguageCode = u"en";
         recording->mStreams.Append(local);
         recording->mStreams.Append(remote);
         return recording;
       },
       R"({"_id":"rec9","endedAt":60,"duration":0,"streams":[{"fileId":"f1","origin":"local"},)"
       R"({"fileId":"f2","languageCode":"en"}]})",
       R"({"_id":"rec9","streams":[{"fileId":"f1","origin":"local"},{"fileId":"f2","languageCode":"en"}]})"},
      {"a recording file",
       [] {
         auto* file = new CNarvioRecordingFile();
         file->mCallId = u"c1";
         file->mFileName = u"rec.wav";
         file->mType = u"audio/wav";
         return file;
       },
       R"({"callId":"c1","fileName":"rec.wav","type":"audio/wav","duration":0})",
       R"({"callId":"c1","fileName":"rec.wav","type":"audio/wav"})"},
      {"a recording file's answer",
       [] {
         auto* answer = new CNarvioRecordingFileResponse();
         answer->mFileId = u"f7";
         answer->mSize = CPropertyIntegerBase<int>(1024);
         return answer;
       },
       R"({"fileId":"f7","size":1024})", R"({"fileId":"f7"})"},
  };
  // The saves must run in this order on the same object, because the first one alters the marks
  // that the second depends on.
  for (const SaveRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<CPersistent> record(row.make());
    EXPECT_EQ(SaveJson(*record), row.first);
    EXPECT_EQ(SaveJson(*record), row.second);
  }
}

TEST(NarvioData, ACallsUnchangedContactIsLeftOutAndALoadedRemoteIdentityIsWrittenAgain) {
  CNarvioCall call;
  call.mContact.mFirstName = u"Ann";
  // Clears the mark and leaves the value, so the contact still holds "Ann" when it is left out:
  // the mark decides, not the content.
  call.mContact.mFirstName.ResetModified();
  EXPECT_FALSE(call.mContact.IsModified());
  EXPECT_EQ(SaveJson(call), "{}");

  CNarvioCall loaded;
  LoadJson(loaded, R"({"_id":"c2","contact":{"remote":{"id":"r5","provider":"crm"},"firstName":"Bo"}})");
  EXPECT_EQ(loaded.mContact.mFirstName.GetValue(), u"Bo");
  // Loading leaves the identity marked as changed, and that mark makes the contact count as
  // changed in the saves below.
  EXPECT_TRUE(loaded.mContact.mRemote.IsModified());
  // The loaded first name is clear again; the identity, written while set, keeps its mark.
  const std::string contact = R"("contact":{"remote":{"id":"r5","provider":"crm"},"email":[]})";
  EXPECT_EQ(SaveJson(loaded), R"({"_id":"c2",)" + contact + "}");
  // The same text again, unlike the contact with a changed last name in the table above, whose
  // second save is empty: an identity that is set brings the contact into every one of these
  // saves.
  EXPECT_EQ(SaveJson(loaded), R"({"_id":"c2",)" + contact + "}");
}

TEST(NarvioData, LoadingAppendsToListsAndKeepsWhatTheDocumentLacks) {
  const std::string streams =
      R"({"_id":"r1","startedAt":5,"streams":[{"fileId":"a","languageCode":"en","origin":"local"},)"
      R"({"fileId":"b","origin":"remote"}]})";
  CNarvioRecording recording;
  LoadJson(recording, streams);
  ASSERT_EQ(recording.mStreams.GetCount(), 2u);
  EXPECT_EQ(recording.mStreams[0]->mFileId.GetValue(), u"a");
  EXPECT_EQ(recording.mStreams[0]->mLanguageCode.GetValue(), u"en");
  EXPECT_EQ(recording.mStreams[0]->mOrigin.GetValue(), u"local");
  EXPECT_EQ(recording.mStreams[1]->mFileId.GetValue(), u"b");
  EXPECT_EQ(recording.mStreams[1]->mOrigin.GetValue(), u"remote");
  EXPECT_EQ(recording.mStartedAt.GetValue(), 5);
  // A second load of the same document adds its two streams to the two already there, 2 + 2 = 4.
  // Nothing is cleared or matched by file id, so loading twice into one record duplicates its
  // lists.
  LoadJson(recording, streams);
  EXPECT_EQ(recording.mStreams.GetCount(), 4u);

  CNarvioContact contact;
  contact.mLastName = u"Kept";
  contact.mCompany = u"Acme";
  // The document has a company but no last name: the first replaces "Acme", the second leaves
  // "Kept" as it was.
  LoadJson(contact, R"({"company":"Other","email":["x@example.org","y@example.org"]})");
  EXPECT_EQ(contact.mLastName.GetValue(), u"Kept");
  EXPECT_EQ(contact.mCompany.GetValue(), u"Other");
  ASSERT_EQ(contact.mEmail.GetCount(), 2u);
  EXPECT_EQ(contact.mEmail[1]->GetValue(), u"y@example.org");
  // A list that is not one gives nothing.
  CNarvioRecording scalar;
  // The document itself is valid, so the load succeeds; the number in the list's place is passed
  // over without an error.
  LoadJson(scalar, R"({"streams":7})");
  EXPECT_EQ(scalar.mStreams.GetCount(), 0u);
}

// Checked by a round trip and not against a fixed text, so the test holds the lists' content, not
// the element names they are stored under.
TEST(NarvioData, ListsInAnXmlDocument) {
  CNarvioRecording recording;
  auto* stream = new CNarvioRecordingStream();
  stream->mFileId = u"f1";
  recording.mStreams.Append(stream);
  CNarvioContact contact;
  contact.mEmail.Append(new CPropertyString(u"ann@example.org"));
  CXMLParser document;
  // The name given here has to be the one used when reading back, or the record would not be found
  // in the document.
  recording.PersistXML(document, u"recording", true);
  CXMLParser contactDocument;
  contact.PersistXML(contactDocument, u"contact", true);
  std::ostringstream text, contactText;
  document.Save(text);
  contactDocument.Save(contactText);

  CXMLParser back;
  std::istringstream in(text.str());
  ASSERT_TRUE(back.Load(in)) << text.str();
  CNarvioRecording again;
  again.PersistXML(back, u"recording", false);
  ASSERT_EQ(again.mStreams.GetCount(), 1u) << text.str();
  EXPECT_EQ(again.mStreams[0]->mFileId.GetValue(), u"f1");
  CXMLParser contactBack;
  std::istringstream contactIn(contactText.str());
  ASSERT_TRUE(contactBack.Load(contactIn));
  CNarvioContact contactAgain;
  contactAgain.PersistXML(contactBack, u"contact", false);
  ASSERT_EQ(contactAgain.mEmail.GetCount(), 1u) << contactText.str();
  EXPECT_EQ(contactAgain.mEmail[0]->GetValue(), u"ann@example.org");
}

// The parse lines hold names and the call's summary: debug level, never an error line.
TEST(NarvioData, LoadingACallLogsItsContactThenItselfAtDebugLevelOnly) {
  struct Row {
    const char* name;
    std::string json;
    std::string contactLine;
    std::string callLine;  // up to the start, which the call's own time ends
  };
  // The expected lines also fix their order: the nested contact logs before the call that holds
  // it. Members missing from the document appear with nothing after the equals sign, they are not
  // left out.
  const Row rows[] = {
      {"an empty document", "{}",
       "NARVIO CALL CONTACT PARSED : ;mIdent=;mProvider=;mDisplayName=;mFirstName=;mMiddleName=;mLastName=",
       "NARVIO CALL PARSED : ;mIdent=;mSummary=;mDirection=;mStatus=;mStartedAt="},
      {"a call with its contact",
       R"({"_id":"c3","summary":"We agreed.","direction":"inbound","status":"done","startedAt":")" + kWhenText +
           R"(","contact":{"remote":{"id":"r1","provider":"crm"},"displayName":"Ann Lee","firstName":"Ann",)"
           R"("middleName":"M","lastName":"Lee"}})",
       "NARVIO CALL CONTACT PARSED : ;mIdent=r1;mProvider=crm;mDisplayName=Ann Lee;mFirstName=Ann;mMiddleName=M;"
       "mLastName=Lee",
       "NARVIO CALL PARSED : ;mIdent=c3;mSummary=We agreed.;mDirection=inbound;mStatus=done;mStartedAt="},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The capture has to exist before the load, and a new one for each row keeps the count at the
    // lines of a single load.
    LogCapture log;
    CNarvioCall call;
    LoadJson(call, row.json);
    // The empty document gives no start, so there is no known time to compare with.
    if (row.json != "{}") {
      EXPECT_EQ(call.mStartedAt.GetTime(), kWhen);
    }
    std::vector<LogCapture::Line> lines = log.Lines();
    // An assertion, because the lines are indexed right after it.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, row.contactLine);
    // The end of the line is built from the call's own start, so the row with the empty document
    // works whatever time a new call holds.
    EXPECT_EQ(lines[1].text, row.callLine + U16ToUTF8(ToU16(call.mStartedAt.GetTime())));
    for (const LogCapture::Line& line : lines) {
      EXPECT_EQ(line.level, eLogLevelDebug);
      EXPECT_EQ(line.category, "V:APP");
    }
    SaveJson(call);
    EXPECT_EQ(log.Lines().size(), 2u) << "a save writes no line";
  }
}

}  // namespace
