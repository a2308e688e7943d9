// The Narvio cloud contacts source over a scripted client of its own interface: the criteria
// of each search kind, one request per value and the second only after the first's page,
// the records as contacts (phone types, mail, group, origin), the matcher and the limit, the
// result states, a refused request, a release while a request runs, and the creation rules.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "../HandlerRecorder.h"
#include "../TestContext.h"
#include "ContactDump.h"
#include "xservice/contact_remote/Narvio.h"

namespace {

using Lines = std::vector<std::string>;
using XContact::NarvioContactEntry;
using XContact::NarvioContactPhone;
using XContact::NarvioContactsListResult;

std::string Show(const char* text) { return text ? "\"" + std::string(text) + "\"" : "-"; }

// The criteria as one line: identifier, provider, search text, types, phone, reverse flag.
std::string Describe(const XContact::NarvioContactsListCriteria& c) {
  std::string types;
  for (uint64_t i = 0; c.types && i < c.typeCount; ++i) types += (i ? "," : "") + std::to_string(c.types[i]);
  return "id=" + Show(c.id) + " provider=" + Show(c.provider) + " search=" + Show(c.search) + " types=" + types +
         " phone=" + Show(c.phone) + " reverse=" + std::to_string(c.reverseLookup);
}

// A client that keeps every request it started and answers when the row says so.
class ScriptedClient : public XCommonImp::TRefCount<XCommonImp::CRefCount, XContact::INarvioServiceControl> {
 public:
  struct Request : XContact::INarvioContactControl {
    void Dispose() override { disposed = true; }
    std::string criteria;
    XContact::INarvioContactHandler* handler = nullptr;
    bool disposed = false;
  };

  int64_t ContactsList(const XContact::NarvioContactsListCriteria& criteria, XContact::INarvioContactHandler* handler,
                       XContact::INarvioContactControl** rpRequest) override {
    asked.push_back(Describe(criteria));
    if (refuse > 0) {
      --refuse;
      return -2;
    }
    auto request = std::make_unique<Request>();
    request->criteria = asked.back();
    request->handler = handler;
    *rpRequest = request.get();
    requests.push_back(std::move(request));
    return 0;
  }

  // Answers the oldest request not answered yet with a state and records; a progress
  // report leaves it open.
  void Answer(int32_t state, std::vector<NarvioContactEntry> entries = {}) {
    ASSERT_LT(answered, requests.size()) << "no request to answer";
    Request& request = *requests[answered];
    if (state != NarvioContactsListResult::kInProgress) ++answered;
    ASSERT_FALSE(request.disposed) << "a disposed request is not answered";
    NarvioContactsListResult result;
    result.state = state;
    result.contactCount = entries.size();
    result.contacts = entries.empty() ? nullptr : entries.data();
    XContact::NarvioContactsListCriteria echoed;
    request.handler->OnContactsList(echoed, result);
  }
  size_t Open() const { return requests.size() - answered; }

  std::vector<std::string> asked;  // every request's criteria, refused ones too
  std::vector<std::unique_ptr<Request>> requests;
  size_t answered = 0;
  int refuse = 0;  // how many of the next requests are refused
};

NarvioContactEntry Entry(const char* id, const char* first, const char* last) {
  NarvioContactEntry e;
  e.id = id;
  e.firstName = first;
  e.lastName = last;
  return e;
}

class NarvioSource : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = new ScriptedClient;
    recorder_ = new Recorder;
    keeper_ = new Keeper;
    ASSERT_EQ(XContact::CreateNarvio(client_, 0, &service_), 0);
    source_ = static_cast<XContactImp::Narvio*>(service_);
  }
  void TearDown() override {
    if (control_) control_->Release();
    if (service_) service_->Release();
    recorder_->Release();
    keeper_->Release();
    client_->Release();
  }
  void Search(XContact::Filter* filter, int32_t limit = 0, XContact::Handler* handler = nullptr) {
    ASSERT_EQ(service_->Find(filter, limit, handler ? handler : recorder_, &control_), 0);
    filter->Release();
  }
  void Lookup(const std::u16string& id) {
    ASSERT_EQ(service_->Lookup(id.data(), static_cast<uint32_t>(id.size()), keeper_, &control_), 0);
  }
  bool Completed() {
    for (const std::string& line : recorder_->lines)
      if (line == "complete") return true;
    return false;
  }

  InstalledContext installed_;
  ScriptedClient* client_ = nullptr;
  Recorder* recorder_ = nullptr;
  Keeper* keeper_ = nullptr;
  XContact::Service* service_ = nullptr;
  XContactImp::Narvio* source_ = nullptr;
  XCommon::Control* control_ = nullptr;
};

XContact::Filter* NumbersFilter(std::vector<std::u16string> numbers) {
  std::vector<XContact::XString> views;
  for (const std::u16string& n : numbers) views.push_back(XContact::XString{n.data(), static_cast<uint32_t>(n.size())});
  XContact::Filter* f = nullptr;
  XContact::CreateFilter(views.data(), static_cast<uint32_t>(views.size()), 0, false, &f);
  return f;
}

XContact::Filter* PhoneFilter(const std::u16string& number) {
  XContact::Filter* f = nullptr;
  XContact::CreatePhoneFilter(number.data(), static_cast<uint32_t>(number.size()), false, &f);
  return f;
}

TEST_F(NarvioSource, EachValueIsOneRequestAfterTheLastOnesPage) {
  struct Row {
    const char* name;
    XContact::Filter* (*filter)();
    Lines requests;  // in order; each sent only after the one before was answered
  };
  const Row rows[] = {
      {"two words",
       [] { return TextFilter(u"ann lee"); },
       {R"(id=- provider=- search="ann" types=0 phone=- reverse=0)",
        R"(id=- provider=- search="lee" types=0 phone=- reverse=0)"}},
      {"normal numbers, one per value",
       [] {
         return NumbersFilter({u"020 7946", u"+1555"});
       },
       {R"(id=- provider=- search=- types=0 phone="+44207946" reverse=0)",
        R"(id=- provider=- search=- types=0 phone="+1555" reverse=0)"}},
      // Only a text search keeps a whole text: a number search asks with an empty number.
      {"number", [] { return PhoneFilter(u"0207946"); }, {R"(id=- provider=- search=- types=0 phone="" reverse=0)"}},
      {"everything", [] { return AllFilter(); }, {R"(id=- provider=- search=- types=0 phone=- reverse=0)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    client_->asked.clear();
    recorder_->lines.clear();
    const size_t first = client_->requests.size();
    Search(row.filter());
    for (size_t i = 0; i < row.requests.size(); ++i) {
      ASSERT_EQ(client_->asked.size(), i + 1) << "one request at a time";
      EXPECT_EQ(client_->asked[i], row.requests[i]);
      EXPECT_FALSE(Completed());
      client_->Answer(NarvioContactsListResult::kPage);
      EXPECT_TRUE(client_->requests[first + i]->disposed) << "a finished request is disposed of";
    }
    EXPECT_EQ(client_->asked.size(), row.requests.size());
    EXPECT_EQ(recorder_->Take(), Lines{"complete"});
    control_->Release();
    control_ = nullptr;
  }

  // A lookup asks for the identifier and the one contact type, and keeps what comes.
  client_->asked.clear();
  Lookup(u"k/1");
  EXPECT_EQ(client_->asked, Lines{R"(id="k/1" provider=- search=- types=0 phone=- reverse=0)"});
  client_->Answer(NarvioContactsListResult::kPage, {Entry("k/1", "Zed", "")});
  EXPECT_EQ(keeper_->completed, 1);
  EXPECT_EQ(keeper_->contacts.count("k/1"), 1u);
}

TEST_F(NarvioSource, PagesAreMatchedCollectedOncePerIdentifierAndNotCutByTheLimit) {
  Search(TextFilter(u"ann lee"), 1);
  client_->Answer(NarvioContactsListResult::kPage,
                  {Entry("k1", "Ann", "Lee"), Entry("k2", "Ann", "Smith"), Entry("k4", "Lee", "Ann")});
  client_->Answer(NarvioContactsListResult::kPage, {Entry("k1", "Ann", "Lee"), Entry("k3", "Lee", "Ross")});
  Lines lines = recorder_->Take();
  std::sort(lines.begin(), lines.end() - 1);
  EXPECT_EQ(lines, (Lines{"insert k1", "insert k4", "complete"}));
}

TEST_F(NarvioSource, RecordsBecomeContactsWithTheirOrigin) {
  const char* emails[] = {"ann@example.org", "a.lee@example.org"};
  const NarvioContactPhone phones[] = {{0, "100"}, {1, "101"}, {2, "102"}, {3, "103"}, {4, "104"},
                                       {5, "105"}, {6, "106"}, {7, "107"}, {9, "109"}};
  NarvioContactEntry full = Entry("k1", "Ann", "Lee");
  full.remoteId = "crm-7";
  full.remoteProvider = "hubspot";
  full.middleName = "M";
  full.displayName = "Ann Lee";
  full.company = "Acme";
  full.emailCount = 2;
  full.emails = emails;
  full.phoneCount = std::size(phones);
  full.phones = phones;
  NarvioContactEntry bare;
  bare.id = "k2";
  Lookup(u"k1");
  client_->Answer(NarvioContactsListResult::kPage, {full, bare});
  // Every record of a lookup is kept; phones reversed (each new one at the head), mail last
  // added first, no record for type 9, none normalised for mail.
  EXPECT_EQ(keeper_->contacts["k1"],
            (Lines{"name Ann|Lee|Ann Lee", "info Acme|", "phone 0:107:107:", "phone 256:106:106:", "phone 32:105:105:",
                   "phone 9:104:104:", "phone 8:103:103:", "phone 8:102:102:", "phone 16:101:101:", "phone 8:100:100:",
                   "phone 4:a.lee@example.org::", "phone 4:ann@example.org::"}));
  EXPECT_EQ(keeper_->contacts["k2"], (Lines{"name ||", "info |"}));

  // The group is the provider, and the origin names the cloud's record; middle names stay.
  control_->Release();
  control_ = nullptr;
  struct Seen : Recorder {
    void OnContactInserted(XContact::Contact* c, XContact::Service* s) override {
      Recorder::OnContactInserted(c, s);
      XContact::Origin* origin = nullptr;
      ASSERT_EQ(c->GetOrigin(&origin), 0);
      EXPECT_EQ(c->GetOrigin(&origin), -1) << "a full out pointer";
      XContact::XString id, provider;
      origin->GetFirstValue(&id);
      origin->GetSecondValue(&provider);
      origin->Release();
      XContact::Group* group = nullptr;
      std::string groupName = "none";
      if (c->GetGroup(&group) == 0 && group) {
        groupName = Field(group, &XContact::Group::GetGroup);
        group->Release();
      }
      XContact::Name* name = nullptr;
      c->GetName(&name);
      seen.push_back(Recorder::Id(c) + " " + Utf8(id) + "@" + Utf8(provider) + " group=" + groupName +
                     " middle=" + Field(name, &XContact::Name::GetMiddle));
      name->Release();
    }
    Lines seen;
  };
  auto* seen = new Seen;
  ASSERT_EQ(service_->Lookup(u"k1", 2, seen, &control_), 0);
  client_->Answer(NarvioContactsListResult::kPage, {full, bare});
  EXPECT_EQ(seen->seen, (Lines{"k1 crm-7@hubspot group=hubspot middle=M", "k2 @ group= middle="}));
  seen->Release();
}

TEST_F(NarvioSource, ResultStates) {
  ASSERT_EQ(service_->Subscribe(recorder_), 0);
  EXPECT_EQ(recorder_->Take(), Lines{"status 0"}) << "ready from creation";

  // Cancelled: what the query collected so far is delivered at once.
  auto* keeper = new Recorder;
  Search(TextFilter(u"ann lee"), 0, keeper);
  client_->Answer(NarvioContactsListResult::kPage, {Entry("k1", "Ann", "Lee")});
  client_->Answer(NarvioContactsListResult::kCancelled);
  EXPECT_EQ(keeper->Take(), (Lines{"insert k1", "complete"}));
  control_->Release();
  control_ = nullptr;

  // In progress: nothing; failed or error: the error and the error status, no delivery.
  // Later searches still ask.
  for (int32_t state : {NarvioContactsListResult::kFailed, NarvioContactsListResult::kError}) {
    SCOPED_TRACE(state);
    Search(AllFilter(), 0, keeper);
    client_->Answer(NarvioContactsListResult::kInProgress);
    client_->Answer(state);
    EXPECT_EQ(keeper->Take(), Lines{});
    EXPECT_EQ(recorder_->Take(), (Lines{"error 7", "status 2"}));
    EXPECT_EQ(source_->Status(), XContact::kError);
    control_->Release();
    control_ = nullptr;
  }
  EXPECT_EQ(client_->asked.size(), 4u);
  keeper->Release();
  service_->Unsubscribe(recorder_);
}

TEST_F(NarvioSource, ARefusedRequestDeliversWhatTheQueryHasAtOnce) {
  // The first request refused: the search ends, posted, since the caller is still inside Find.
  client_->refuse = 1;
  Search(TextFilter(u"ann"));
  EXPECT_EQ(recorder_->Take(), Lines{}) << "not inside the caller's Find";
  EXPECT_EQ(installed_.context.RunDeferred(), 1);
  EXPECT_EQ(recorder_->Take(), Lines{"complete"});
  control_->Release();
  control_ = nullptr;

  // The second refused: the first page's contacts come at once.
  Search(TextFilter(u"ann lee"));
  client_->refuse = 1;
  client_->Answer(NarvioContactsListResult::kPage, {Entry("k1", "Ann", "Lee")});
  EXPECT_EQ(recorder_->Take(), (Lines{"insert k1", "complete"}));
  EXPECT_EQ(client_->asked.size(), 3u);
  control_->Release();
  control_ = nullptr;

  // A lookup the client refuses (as the engine does for an identifier without a provider).
  client_->refuse = 1;
  Lookup(u"k9");
  installed_.context.RunDeferred();
  EXPECT_EQ(keeper_->completed, 1);
  EXPECT_TRUE(keeper_->contacts.empty());
  bool logged = false;
  for (const auto& line : installed_.context.Lines())
    logged = logged || (line.level == 'W' && line.text.find("refused a request (-2)") != std::string::npos);
  EXPECT_TRUE(logged);

  // Released before the posted delivery ran: nothing comes.
  control_->Release();
  control_ = nullptr;
  client_->refuse = 1;
  Search(TextFilter(u"ann"));
  control_->Release();
  control_ = nullptr;
  installed_.context.RunDeferred();
  EXPECT_EQ(recorder_->Take(), Lines{});
}

TEST_F(NarvioSource, ReleasingTheControlDisposesOfTheRequestInFlight) {
  Search(TextFilter(u"ann lee"));
  ASSERT_EQ(client_->Open(), 1u);
  control_->Release();
  control_ = nullptr;
  EXPECT_TRUE(client_->requests[0]->disposed);
  EXPECT_EQ(client_->asked.size(), 1u) << "no further request";
  EXPECT_EQ(recorder_->Take(), Lines{});

  // The source let go of while its search waits: the page still ends the search, which
  // asks no more.
  Search(TextFilter(u"ann lee"));
  service_->Release();
  service_ = nullptr;
  client_->answered = 1;
  client_->Answer(NarvioContactsListResult::kPage, {Entry("k1", "Ann", "Lee")});
  EXPECT_EQ(client_->asked.size(), 2u);
  EXPECT_EQ(recorder_->Take(), (Lines{"insert k1", "complete"}));
}

TEST_F(NarvioSource, ContinuousSearchOfTheContactList) {
  ASSERT_EQ(service_->Subscribe(recorder_), 0);
  XContact::Filter* filter = TextFilter(u"ann");
  ASSERT_EQ(service_->SetFilter(filter, 0), 0);
  filter->Release();
  client_->Answer(NarvioContactsListResult::kPage, {Entry("k1", "Ann", "Lee")});
  EXPECT_EQ(recorder_->Take(), (Lines{"status 0", "insert k1", "complete"}));
  service_->Unsubscribe(recorder_);
}

// A failed request of the contact list's search still ends it, after its error, and what it
// showed before leaves; a new filter on the failed source ends at once.
TEST_F(NarvioSource, AFailedContinuousSearchEndsWithItsError) {
  ASSERT_EQ(service_->Subscribe(recorder_), 0);
  XContact::Filter* filter = TextFilter(u"ann");
  ASSERT_EQ(service_->SetFilter(filter, 0), 0);
  client_->Answer(NarvioContactsListResult::kPage, {Entry("k1", "Ann", "Lee")});
  EXPECT_EQ(recorder_->Take(), (Lines{"status 0", "insert k1", "complete"}));
  for (int32_t state : {NarvioContactsListResult::kFailed, NarvioContactsListResult::kError}) {
    SCOPED_TRACE(state);
    ASSERT_EQ(service_->SetFilter(filter, 0), 0);
    if (state == NarvioContactsListResult::kFailed) {
      client_->Answer(state);
      EXPECT_EQ(recorder_->Take(), (Lines{"error 7", "remove k1", "complete", "status 2"}));
    } else {
      EXPECT_EQ(recorder_->Take(), Lines{"complete"}) << "the source is in error: no request";
    }
  }
  filter->Release();
  service_->Unsubscribe(recorder_);
}

TEST(NarvioSourceCreation, Rules) {
  auto* client = new ScriptedClient;
  XContact::Service* service = nullptr;
  EXPECT_EQ(XContact::CreateNarvio(client, 0, &service), -7) << "no context";
  {
    InstalledContext installed;
    XContact::Service* full = reinterpret_cast<XContact::Service*>(&installed);
    EXPECT_EQ(XContact::CreateNarvio(client, 0, &full), -1);
    EXPECT_TRUE(installed.context.Logged('E', "rpService should point to an empty pointer"));
    EXPECT_EQ(XContact::CreateNarvio(nullptr, 0, &service), -1);
    ASSERT_EQ(XContact::CreateNarvio(client, 24, &service), 0);
    int32_t bits = 0;
    service->GetCapabilities(&bits);
    EXPECT_EQ(bits, 33);
    EXPECT_EQ(static_cast<XContactImp::Narvio*>(service)->ServiceFlags(), 24);

    auto* recorder = new Recorder;
    XCommon::Control* control = nullptr;
    EXPECT_EQ(service->Find(nullptr, 0, recorder, &control), -1);
    XContact::Filter* filter = AllFilter();
    EXPECT_EQ(service->Find(filter, 0, nullptr, &control), -1);
    EXPECT_TRUE(installed.context.Logged('E', "Invalid handler"));
    EXPECT_EQ(service->Lookup(u"k", 0, recorder, &control), -1);
    EXPECT_TRUE(installed.context.Logged('E', "Invalid contact ID"));
    XCommon::Control* taken = reinterpret_cast<XCommon::Control*>(recorder);
    EXPECT_EQ(service->Find(filter, 0, recorder, &taken), -1);
    EXPECT_TRUE(installed.context.Logged('E', "rpTarget should point to an empty pointer"));
    EXPECT_TRUE(installed.context.Logged('D', "Cannot save pointer"));
    EXPECT_TRUE(client->asked.empty()) << "no request for a refused call";
    filter->Release();
    recorder->Release();
    service->Release();
  }
  client->Release();
}

}  // namespace
