// The XML phonebook source: the load on the worker and the contacts read from the document;
// see Vorlan5.h.
#include "xservice/contact_remote/Vorlan5.h"

#include "xservice/common/Log.h"
#include "xservice/common/OutParam.h"
#include "xservice/common/Text.h"
#include "xservice/contact/ContactCore.h"
#include "xservice/contact_remote/HeldPost.h"
#include "xservice/contact_remote/XmlRecords.h"
#include "xservice/web/HttpRequest.h"

namespace XContactImp {

namespace {

using XCommonImp::XmlNode;
using XCommonImp::XmlValueEntry;

constexpr int32_t kCapabilities = 33;
constexpr int32_t kGeneralFailure = 7;

const XmlValueEntry kTitles[] = {{"Mr", 2, 1}, {"Mrs", 3, 2}, {"Miss", 4, 3}};
const XmlValueEntry kGenders[] = {{"Male", 4, 1}, {"Female", 6, 2}};
const XmlValueEntry kTrueFalse[] = {{"true", 4, 1}, {"false", 5, 0}};
const XmlValueEntry kHidden[] = {{"true", 4, 1}, {"false", 5, 0}, {"yes", 3, 1}, {"no", 2, 0}};
const XmlValueEntry kTypes[] = {{"Home", 4, 0x1},   {"Work", 4, 0x2},      {"Mail", 4, 0x4},
                                {"Phone", 5, 0x8},  {"Cell", 4, 0x10},     {"Fax", 3, 0x20},
                                {"Pager", 5, 0x80}, {"IPPhone", 7, 0x100}, {"Custom", 6, 0x1000}};
const XmlValueEntry kMappings[] = {{"Default", 7, 1}, {"Service", 7, 2}, {"Custom", 6, 3}};

void Text(const XmlNode& e, const char* child, std::u16string& field) { e.GetChildText(child, field); }

template <class T>
void Value(const XmlNode& e, const char* child, const XCommonImp::XmlValueTable& table, T& field) {
  int32_t v = 0;
  if (e.GetChildValue(child, table, v) == XErrorCode::kOk) field = static_cast<T>(v);
}

int CountContacts(const XCommonImp::XmlDocument& document) {
  XmlNode root;
  if (document.GetRoot(root) != XErrorCode::kOk) return 0;
  int n = 0;
  for (auto c = root.Children("Contact"); !c.AtEnd(); c.Next()) ++n;
  return n;
}

}  // namespace

class Vorlan5::Contact : public XContactCore::TContactImp<XContactXML::Records> {
 public:
  explicit Contact(XmlNode element);
};

Vorlan5::Contact::Contact(XmlNode element) {
  std::u16string id;
  element.GetAttribute("id", id);
  SetId(std::move(id));
  XmlNode added;
  if (element.FindChild("Name", added) != XErrorCode::kOk) element.AddChild("Name", false, added);
  if (element.FindChild("Info", added) != XErrorCode::kOk) element.AddChild("Info", false, added);
  // Each record goes to the head of its list: the last element of a kind is the first record.
  for (auto c = element.Children("Name"); !c.AtEnd(); c.Next()) {
    auto* r = new XContactXML::Name(c.Current());
    Value(c.Current(), "Title", kTitles, r->title);
    Text(c.Current(), "Display", r->display);
    Text(c.Current(), "First", r->first);
    Text(c.Current(), "Middle", r->middle);
    Text(c.Current(), "Last", r->last);
    Value(c.Current(), "Favorite", kTrueFalse, r->flag);
    PushFront(names, r);
  }
  for (auto c = element.Children("Info"); !c.AtEnd(); c.Next()) {
    auto* r = new XContactXML::Info(c.Current());
    Value(c.Current(), "Gender", kGenders, r->gender);
    Text(c.Current(), "Company", r->company);
    Text(c.Current(), "Position", r->position);
    Text(c.Current(), "Profession", r->profession);
    PushFront(infos, r);
  }
  for (auto c = element.Children("Phone"); !c.AtEnd(); c.Next()) {
    auto* r = new XContactXML::Phone(c.Current());
    c.Current().GetChildFlags("Type", kTypes, r->type);
    Text(c.Current(), "Phone", r->phone);
    Text(c.Current(), "Normal", r->normal);
    Text(c.Current(), "Account", r->account);
    Text(c.Current(), "Presence", r->presence);
    Text(c.Current(), "CustomType", r->customType);
    Value(c.Current(), "AccountMappingType", kMappings, r->accountMappingType);
    Value(c.Current(), "PresenceMappingType", kMappings, r->presenceMappingType);
    Value(c.Current(), "Hidden", kHidden, r->hiddenPhone);
    PushFront(phones, r);
  }
  for (auto c = element.Children("Group"); !c.AtEnd(); c.Next()) {
    auto* r = new XContactXML::Group(c.Current());
    Text(c.Current(), "Group", r->group);
    PushFront(groups, r);
  }
  for (auto c = element.Children("Avatar"); !c.AtEnd(); c.Next()) {
    auto* r = new XContactXML::Avatar(c.Current());
    Text(c.Current(), "URL", r->url);
    Text(c.Current(), "MIME", r->mime);
    Text(c.Current(), "Data", r->data);
    Text(c.Current(), "UserData", r->userData);
    PushFront(avatars, r);
  }
  for (auto c = element.Children("Address"); !c.AtEnd(); c.Next()) {
    auto* r = new XContactXML::Address(c.Current());
    c.Current().GetChildFlags("Type", kTypes, r->type);
    Text(c.Current(), "Zip", r->zip);
    Text(c.Current(), "City", r->city);
    Text(c.Current(), "State", r->state);
    Text(c.Current(), "Street", r->street);
    Text(c.Current(), "Country", r->country);
    PushFront(addresses, r);
  }
}

Vorlan5::Vorlan5(std::u16string url, std::string filePath, std::u16string user, std::u16string password,
                 std::string userAgent, int32_t serviceFlags)
    : InPlace(serviceFlags, kCapabilities), url_(std::move(url)), filePath_(std::move(filePath)),
      user_(std::move(user)), password_(std::move(password)), userAgent_(std::move(userAgent)) {}

Vorlan5::~Vorlan5() = default;

void Vorlan5::Post(int32_t code) { PostHeldError(this, code); }

void Vorlan5::Run() {
  if (!url_.empty()) {
    const std::string url = XCommonImp::ToUTF8(url_.data(), url_.size());
    int status = 0;
    std::string body;
    {
      // The transfer (its connection and TLS context) ends before the result is reported.
      XCommonImp::HttpRequest request;
      request.SetUserAgent(userAgent_);
      request.Get(url);
      if (!user_.empty())
        request.SetCredentials(XCommonImp::ToUTF8(user_.data(), user_.size()),
                               XCommonImp::ToUTF8(password_.data(), password_.size()));
      status = request.Perform();
      body = request.TakeResponse();
    }
    // Never the whole URL: the "url" kind of authentication puts the credentials into it.
    if (status != 200) XLOG_WARNING("Phonebook %s answered %d", XCommonImp::UrlForLog(url).c_str(), status);
    OnDownload(status, body);
  } else {
    LoadFile();
  }
  XCommonImp::Worker::Run();
}

void Vorlan5::OnDownload(int status, const std::string& body) {
  if (status != 200) {
    LoadFile();
    return;
  }
  XCommonImp::XmlDocument document;
  if (document.ParseMemory(body.data(), body.size()) != XErrorCode::kOk) {
    XLOG_ERROR("Error parsing XML");
    LoadFile();
    return;
  }
  XmlNode root;
  if (document.GetRoot(root) != XErrorCode::kOk) {
    LoadFile();
    return;
  }
  // A reply without any contact (a login or error page of a proxy is XML enough) must not
  // replace a copy that holds the phonebook.
  if (CountContacts(document) == 0 && !filePath_.empty()) {
    XCommonImp::XmlDocument cached;
    if (cached.LoadFile(filePath_.c_str()) == XErrorCode::kOk && CountContacts(cached) > 0) {
      XLOG_WARNING("Phonebook download holds no contacts; the cached copy is read instead");
      LoadFile();
      return;
    }
  }
  if (LoadDocument(document) != XErrorCode::kOk) {
    LoadFile();
    return;
  }
  if (!filePath_.empty() && document.SaveFile(filePath_.c_str()) != XErrorCode::kOk) XLOG_ERROR("Error saving file");
  Post(0);
}

void Vorlan5::LoadFile() {
  if (filePath_.empty()) {
    Post(kGeneralFailure);
    return;
  }
  XCommonImp::XmlDocument document;
  if (document.LoadFile(filePath_.c_str()) != XErrorCode::kOk) {
    XLOG_ERROR("Missing contacts file");
    Post(kGeneralFailure);
    return;
  }
  Post(LoadDocument(document) == XErrorCode::kOk ? 0 : kGeneralFailure);
}

XError Vorlan5::LoadDocument(const XCommonImp::XmlDocument& document) {
  XmlNode root;
  const XError found = document.GetRoot(root);
  if (found != XErrorCode::kOk) {
    XLOG_ERROR("Missing root node");
    return found;
  }
  for (auto c = root.Children("Contact"); !c.AtEnd(); c.Next()) {
    auto* contact = new Contact(c.Current());
    AddContact(contact);  // refuses an empty identifier, replaces an earlier one
    contact->Release();
  }
  return XErrorCode::kOk;
}

}  // namespace XContactImp

namespace XContact {

XError CreateVorlan5(const char16_t* url, uint32_t urlLength, const char16_t* path, uint32_t pathLength,
                     const char16_t* user, uint32_t userLength, const char16_t* password, uint32_t passwordLength,
                     const char16_t* userAgent, uint32_t userAgentLength, int32_t serviceFlags, Service** rpService) {
  if (!XCommon::Installed()) {
    XLOG_ERROR("Not initialized");
    return XErrorCode::kNotInitialized;
  }
  if (!XOUT_IS_EMPTY(rpService, "rpService")) return XErrorCode::kInvalidArgument;
  auto text = [](const char16_t* p, uint32_t n) { return p && n ? std::u16string(p, n) : std::u16string(); };
  auto* source = new XContactImp::Vorlan5(text(url, urlLength), XCommonImp::ToUTF8(path, pathLength),
                                          text(user, userLength), text(password, passwordLength),
                                          XCommonImp::ToUTF8(userAgent, userAgentLength), serviceFlags);
  *rpService = source;
  source->Start("Worker thread name");
  return XErrorCode::kOk;
}

}  // namespace XContact
