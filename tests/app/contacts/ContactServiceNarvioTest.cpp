// The Narvio contact service with the contact list view, its source asking the real glue
// control on the recording function table (entry 423, answers raised on slot 150): a new
// service and its settings, applying only while the Narvio service is authorised, the
// Narvio service object's own service switched on and off, its contacts in the merged
// list, the errors (signed out, a control gone, an answer that is an error) and the
// options file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "ServiceFixture.h"
#include "ServiceOptionsFile.h"
#include "app/contacts/ContactServiceNarvio.h"
#include "app/glue/NarvioControls.h"
#include "app/glue/RecordingEngine.h"
#include "xservice/contact/Manager.h"

namespace contacttest {
namespace {

class NarvioPhone : public ServicePhone, public INarvioContactsPhone {
 public:
  int32_t GetNarvioServiceState() override { return state; }
  XWrapperImp::INarvioServiceControl* GetNarvioServiceControl() override { return control; }
  int32_t state = kAuthorized;
  XWrapperImp::INarvioServiceControl* control = nullptr;
};

// The recording function table without a test body of its own.
struct RecordingGlue : gluetest::RecordingEngineTest {
  void TestBody() override {}
};

std::string Text(const char* text) { return text ? "\"" + std::string(text) + "\"" : "-"; }

class NarvioServiceTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    glue.SetUp();
    glue.BindAndStart(&phoneHandler);
    gluetest::Script<423>() = [this](const NarvioContactSearchInfo* c, qtx_id* id) {
      asked.push_back("search=" + Text(c->search) + " phone=" + Text(c->phone) + " id=" + Text(c->id) +
                      " types=" + std::to_string(c->typeCount));
      *id = ++lastRequest;
      return qtx_result{0};
    };
    control = std::make_unique<XWrapperImp::CNarvioServiceControl>(&serviceHandler);
    narvio.control = control.get();
    narvio.dbPath = folder.File("ContactsV2.db");
    view = std::make_unique<CContacts>(&narvio);
    list = std::make_unique<CContactServices>(narvio.Key());
    narvio.list = list.get();
    list->SetManager(view->GetManager(), view.get());
  }
  void TearDown() override {
    view->SetClosing();
    list->UnregisterAll();
    narvio.list = nullptr;
    list.reset();
    view.reset();
    Pump([] { return true; });
    narvio.control = nullptr;
    control.reset();
    glue.TearDown();
    ServiceFixture::TearDown();
  }
  // Answers the engine request id as slot 150 does.
  void Answer(qtx_id id, int32_t state, std::vector<NarvioContactInfo> contacts = {}) {
    NarvioContactsListInfo answer{};
    answer.result.state = state;
    answer.result.httpCode = state == 0 ? 200 : 500;
    answer.contactCount = contacts.size();
    answer.contacts = contacts.empty() ? nullptr : contacts.data();
    glue.Raise<qtx::kSlotNarvioContactsList>(id, NarvioContactSearchInfo{}, answer);
  }
  // The names of the merged list's contacts, in its order.
  std::vector<std::string> Listed() {
    std::vector<std::string> out;
    XContact::Manager* manager = view->GetManager();
    int32_t count = 0;
    manager->GetCount(&count);
    for (int32_t i = 0; i < count; ++i) {
      XContact::Contact* c = nullptr;
      XContact::Service* s = nullptr;
      if (manager->GetContact(static_cast<uint32_t>(i), &c, &s) != 0) continue;
      XContact::Name* name = nullptr;
      c->GetName(&name);
      XContact::XString display;
      name->GetDisplay(&display);
      out.push_back(U16ToUTF8(display.ToU16String()));
      name->Release();
      c->Release();
      if (s) s->Release();
    }
    return out;
  }
  void Search(const std::u16string& text) {
    XContact::Filter* filter = nullptr;
    XContact::CreateTextFilter(text.data(), static_cast<uint32_t>(text.size()), 4, false, false, &filter);
    view->GetManager()->Search(filter, 0);
    filter->Release();
  }
  // The list's own Narvio service, switched on and ready.
  CContactService* Enabled() {
    list->EnableNarvioService();
    CContactService* service = list->GetNarvioService();
    EXPECT_NE(service, nullptr);
    EXPECT_TRUE(Pump([&] { return service && service->GetState() == ECONTACT_SERVICE_STATE_READY; }));
    return service;
  }

  NarvioPhone narvio;
  RecordingGlue glue;
  XWrapperImp::IPhoneHandler phoneHandler;
  XWrapperImp::INarvioServiceHandler serviceHandler;
  std::unique_ptr<XWrapperImp::CNarvioServiceControl> control;
  std::unique_ptr<CContacts> view;
  std::unique_ptr<CContactServices> list;
  std::vector<std::string> asked;  // the criteria of every entry-423 call
  qtx_id lastRequest = 900;
};

NarvioContactInfo Person(const char* id, const char* display, const NarvioContactPhoneInfo* phone) {
  NarvioContactInfo c{};
  c.id = id;
  c.remoteId = "r-1";
  c.remoteProvider = "crm";
  c.displayName = display;
  c.phoneCount = 1;
  c.phones = phone;
  return c;
}

TEST_F(NarvioServiceTest, ANewServiceAndItsSettings) {
  TRefCountPtr<CContactService> service = list->AddNarvioService(u"Cloud", CVariant::FromPointer(nullptr));
  ASSERT_TRUE(service);
  EXPECT_EQ(service->type.GetValue(), ECONTACT_SERVICE_NARVIO);
  EXPECT_EQ(service->limit.GetValue(), 0);
  EXPECT_TRUE(service->limit.IsModified()) << "the first apply takes the limit as changed";
  EXPECT_FALSE(service->canRemoveService);
  EXPECT_FALSE(service->canDisableService);
  EXPECT_EQ(service->GetAuthorizationState(), ECONTACT_SERVICE_AUTHORIZATION_STATE_DONE);
  EXPECT_EQ(Events(service.Get()), std::vector<std::string>{"added"});
  EXPECT_NE(list->GetNarvioService(), service.Get()) << "an added one is not the Narvio service object's";
  // Nothing of its own through the API: the limit only through the options file.
  CAPIClass* api = service->GetAPIClass();
  EXPECT_EQ(api->FindProperty(u"limit"), nullptr);
  EXPECT_NE(api->FindProperty(u"name"), nullptr);
  for (const char16_t* method : {u"setUserData", u"getUserData", u"setChangeCallback"})
    EXPECT_NE(api->FindMethod(method), nullptr);
  EXPECT_FALSE(list->RemoveService(service.Get()));

  const std::u16string ident = service->GetIdent();
  service->limit = CPropertyIntegerBase<int>(8);
  service->Reset();
  EXPECT_EQ(service->limit.GetValue(), 0);
  EXPECT_TRUE(service->limit.IsModified());
  EXPECT_NE(service->GetIdent(), ident);

  narvio.features.off.insert(u"contacts_narvio");
  EXPECT_FALSE(list->AddNarvioService(u"Cloud", CVariant::FromPointer(nullptr)));
  list->EnableNarvioService();
  EXPECT_EQ(list->GetNarvioService(), nullptr);
}

TEST_F(NarvioServiceTest, AppliesOnlyWhileTheNarvioServiceIsAuthorised) {
  narvio.state = 1;
  TRefCountPtr<CContactService> service = list->AddNarvioService(u"Cloud", CVariant::FromPointer(nullptr));
  provider.fired.clear();
  service->Apply(true);
  EXPECT_EQ(service->GetXService(), nullptr);
  EXPECT_TRUE(Events(service.Get()).empty());
  EXPECT_TRUE(service->limit.IsModified()) << "the change waits for an authorised apply";

  narvio.state = INarvioContactsPhone::kAuthorized;
  service->Apply(false);
  XContact::Service* first = service->GetXService();
  ASSERT_NE(first, nullptr) << "the changed limit forces the source";
  // Held, so that a replacement cannot be given the replaced source's freed address.
  first->AddRef();
  ASSERT_TRUE(Pump([&] { return service->GetState() == ECONTACT_SERVICE_STATE_READY; }));
  EXPECT_FALSE(service->limit.IsModified());

  // Only the limit changed: nothing until the Narvio service is authorised again.
  service->limit = CPropertyIntegerBase<int>(5);
  service->limit.SetModified(true);
  narvio.state = 4;
  service->Apply(false);
  EXPECT_EQ(service->GetXService(), first);
  narvio.state = INarvioContactsPhone::kAuthorized;
  service->Apply(false);
  EXPECT_NE(service->GetXService(), nullptr);
  EXPECT_NE(service->GetXService(), first) << "the limit change made a new source";
  first->Release();
}

TEST_F(NarvioServiceTest, TheNarvioServiceObjectSwitchesItsOwnService) {
  CContactService* own = Enabled();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(U16ToUTF8(own->GetName()), "Narvio service");
  list->EnableNarvioService();
  EXPECT_EQ(list->GetNarvioService(), own) << "made once";
  size_t kinds = 0;
  for (const TRefCountPtr<CContactService>& s : *list) kinds += s->type.GetValue() == ECONTACT_SERVICE_NARVIO;
  EXPECT_EQ(kinds, 1u);

  list->DisableNarvioService();
  EXPECT_FALSE(own->enabled.GetValue());
  EXPECT_EQ(own->GetXService(), nullptr);
  list->EnableNarvioService();
  EXPECT_NE(own->GetXService(), nullptr);
}

TEST_F(NarvioServiceTest, ItsContactsReachTheMergedListThroughTheGlue) {
  const NarvioContactPhoneInfo mobile{1, "+441632960001"};
  ASSERT_NE(Enabled(), nullptr);
  ASSERT_EQ(asked, std::vector<std::string>{"search=- phone=- id=- types=1"}) << "the list's search";
  Answer(901, 0, {Person("k1", "Ann Lee", &mobile), Person("k2", "Bob Stone", &mobile)});
  ASSERT_TRUE(Pump([&] { return Listed().size() == 2; }));
  EXPECT_EQ(Listed(), (std::vector<std::string>{"Ann Lee", "Bob Stone"}));

  // A text search of the list asks for its word; the contact it finds stays, the other goes.
  Search(u"ann");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], "search=\"ann\" phone=- id=- types=1");
  Answer(902, 0, {Person("k1", "Ann Lee", &mobile)});
  ASSERT_TRUE(Pump([&] { return Listed().size() == 1; }));
  EXPECT_EQ(Listed(), std::vector<std::string>{"Ann Lee"});
  // An answer to a request that ended is not routed.
  Answer(901, 0, {Person("k3", "Cy Late", &mobile)});
  Pump([] { return true; });
  EXPECT_EQ(Listed(), std::vector<std::string>{"Ann Lee"});
}

TEST_F(NarvioServiceTest, ErrorsWhenSignedOutOrWhenTheServiceAnswersOne) {
  // Signed out: added, but no source and no request.
  narvio.state = 1;
  ASSERT_TRUE(list->AddNarvioService(u"Cloud", CVariant::FromPointer(nullptr)));
  list->GetAt(0)->Apply(true);
  EXPECT_EQ(list->GetAt(0)->GetXService(), nullptr);
  EXPECT_EQ(list->GetAt(0)->GetState(), ECONTACT_SERVICE_STATE_INITIALIZED);
  EXPECT_TRUE(asked.empty());
  narvio.state = INarvioContactsPhone::kAuthorized;

  CContactService* service = Enabled();
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(asked.size(), 1u);
  Answer(901, 0);

  // The Narvio service's control gone while its contact service keeps its source: the
  // list's search ends at once with nothing instead of waiting for ever.
  narvio.control = nullptr;
  provider.fired.clear();
  Search(u"ann");
  ASSERT_TRUE(Pump([&] {
    for (const std::string& e : Events(service))
      if (e == "search_completed") return true;
    return false;
  }));
  EXPECT_EQ(asked.size(), 1u) << "nothing reached the engine";
  EXPECT_TRUE(Listed().empty());
  EXPECT_EQ(service->GetState(), ECONTACT_SERVICE_STATE_READY);

  // The service answers an error: the source fails, the list's search ends with the error,
  // and the contact service says so and starts over later, as for any generic error.
  narvio.control = control.get();
  provider.fired.clear();
  Search(u"lee");
  ASSERT_EQ(asked.size(), 2u);
  Answer(902, 3);
  ASSERT_TRUE(Pump([&] { return service->GetState() == ECONTACT_SERVICE_STATE_RECONNECT; }));
  EXPECT_EQ(service->GetError(), ECONTACT_SERVICE_ERROR_GENERIC);
  const std::vector<std::string> events = Events(service);
  EXPECT_NE(std::find(events.begin(), events.end(), "search_completed"), events.end());
  EXPECT_TRUE(Listed().empty());
}

TEST_F(NarvioServiceTest, TheOptionsFileKeepsTheLimitAndOneObject) {
  narvio.state = 1;
  list->EnableNarvioService();
  ASSERT_NE(list->GetNarvioService(), nullptr);
  const std::string path = folder.File8("Config.xml");
  WriteServiceListFile(path);
  std::string saved;
  ASSERT_TRUE(SaveServiceList(*list, path, saved));
  const size_t type = saved.find("<type>narvio</type>");
  const size_t lastBaseKey = saved.find("<restart_time>");
  const size_t limit = saved.find("<limit>0</limit>");
  ASSERT_NE(type, std::string::npos) << saved;
  ASSERT_NE(limit, std::string::npos) << "written also when 0: " << saved;
  EXPECT_GT(limit, lastBaseKey) << "after the base keys: " << saved;

  // Two elements of the kind load into one object, the list's Narvio service.
  WriteServiceListFile(path,
                       "<contact_service><type>narvio</type><name>Narvio service</name><limit>7</limit>"
                       "</contact_service>\n"
                       "<contact_service><type>narvio</type><name>Narvio service</name><limit>9</limit>"
                       "</contact_service>\n");
  auto loaded = std::make_unique<CContactServices>(narvio.Key());
  ASSERT_TRUE(LoadServiceList(*loaded, path));
  ASSERT_EQ(loaded->GetCount(), 1u);
  ASSERT_EQ(loaded->GetNarvioService(), loaded->GetAt(0));
  EXPECT_EQ(loaded->GetAt(0)->limit.GetValue(), 9);
  EXPECT_TRUE(loaded->GetAt(0)->limit.IsModified());
  EXPECT_FALSE(loaded->GetAt(0)->canRemoveService);

  // The feature off: the stored service stays without a source.
  narvio.features.off.insert(u"contacts_narvio");
  narvio.state = INarvioContactsPhone::kAuthorized;
  loaded->GetAt(0)->Apply(true);
  EXPECT_EQ(loaded->GetAt(0)->GetXService(), nullptr);
}

}  // namespace
}  // namespace contacttest
