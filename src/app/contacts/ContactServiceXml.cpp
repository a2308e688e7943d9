// The XML phonebook contact service; see ContactServiceXml.h.
#include "app/contacts/ContactServiceXml.h"

#include <filesystem>
#include <memory>

#include "app/contacts/ContactServicesPhone.h"
#include "app/features/PhoneServices.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"
#include "app/framework/TextEnumAccessor.h"
#include "xservice/contact_remote/Vorlan5.h"

namespace {

constexpr char kSource[] = "ContactServiceXML";
constexpr char16_t kUserAgent[] = u"V 5.6.13";

// An empty text becomes a default-made XString, so no pointer to an empty buffer is passed on. For
// a text that isn't empty the length is taken in UTF-16 units, without a terminator.
XCommon::XString View(const std::u16string& text) {
  return text.empty() ? XCommon::XString{} : XCommon::XString{text.data(), static_cast<uint32_t>(text.size())};
}

// Letters, digits, "-", "_" and ".", not starting with ".": a name inside the data folder.
bool IsPlainFileName(const std::u16string& name) {
  // The first test also refuses "." and "..". The loop then refuses "/" and "\", so a name such as
  // "a..b" passes but cannot leave the folder it is put in.
  if (name.empty() || name[0] == u'.') return false;
  for (char16_t c : name) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                    c == u'_' || c == u'.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

CContactServiceXML::CContactServiceXML(CPhone* phone, Callback registerCallback, Callback unregisterCallback)
    : CContactService(phone, GetContactServiceXMLClass(APITypeKey<CContactServiceXML>()), std::move(registerCallback),
                      std::move(unregisterCallback)) {
  CContactServiceXML::Reset();
  type.SetValue(ECONTACT_SERVICE_XML);
}

bool CContactServiceXML::SetAuthType(int32_t value) {
  // The text table serves as the range check: a number without a text is refused before authType
  // is touched.
  if (CPropertyHTTPAuthType::ToString(static_cast<eHTTPAuthType_tag>(value)).empty()) return false;
  authType.SetValue(static_cast<eHTTPAuthType_tag>(value));
  return true;
}

bool CContactServiceXML::Configure(const std::u16string& serviceName, const std::u16string& location,
                                   const std::u16string& user, const std::u16string& secret, int kind) {
  // The one step that can fail comes first, so a refused kind leaves name, address and credentials
  // as they were. The properties are not marked modified here; CContactServices::AddXmlService
  // applies with force instead.
  if (!SetAuthType(kind)) return false;
  name = CPropertyString(serviceName);
  uri = CPropertyString(location);
  username = CPropertyString(user);
  password = CPropertyPassword(secret);
  return true;
}

void CContactServiceXML::UpdateCachePath() {
  // Cleared first, so that each early return below leaves an empty path and not the one of a
  // former ident.
  cachePath_.clear();
  const std::u16string& id = GetIdent();
  if (!IsPlainFileName(id)) {
    // An ident from the options file decides a file name: "../x" would write outside.
    LogApp(kSource, __LINE__, eLogLevelWarning, LogName() + u" keeps no copy: its ident is no plain file name");
    return;
  }
  IContactServicesPhone* phone = GetContactServicesPhone(GetPhone());
  const std::u16string database = phone ? phone->GetContactDatabasePath() : std::u16string();
  // The data folder is what precedes the last "/" of the contact database's path:
  // "/data/contacts.db" and the ident "ab12" give "/data/ab12.xml". Without a phone or a "/" the
  // path stays empty, without a log line.
  const size_t slash = database.rfind(u'/');
  if (slash == std::u16string::npos) return;
  cachePath_ = database.substr(0, slash + 1) + id + u".xml";
}

std::u16string CContactServiceXML::SourceURL() const {
  std::u16string url = uri.GetValue();
  // Other kinds get the address unchanged, placeholders included. With this kind "book?u=[user]"
  // and the user name "a&b" give "book?u=a%26b".
  if (authType.GetValue() == EHTTP_AUTH_TYPE_URL) {
    // Each value as one escaped component: a "/" or "&" in a password cannot change the
    // address around it.
    U16ReplaceAll(url, u"[user]", U16URLEncodeComponent(username.GetValue()));
    U16ReplaceAll(url, u"[pass]", U16URLEncodeComponent(password.GetValue()));
  }
  return url;
}

bool CContactServiceXML::IsAllowed() const { return IsPhoneFeatureEnabled(GetPhone(), u"contacts_xml"); }

void CContactServiceXML::CreateXService() {
  std::error_code ec;
  const std::string path = U16ToUTF8(uri.GetValue());
  const auto status = std::filesystem::status(path, ec);
  std::u16string url, file, user, secret;
  // The file system decides between file and address each time a source is made. The error_code
  // overload keeps a text that is no usable path, such as a URL, from throwing; it then goes the
  // remote way.
  if (!path.empty() && !ec && std::filesystem::exists(status)) {
    file = uri.GetValue();  // a local document is read as it is, whatever the authentication
  } else {
    url = SourceURL();
    file = cachePath_;
    // Credentials are handed over separately for the basic kind alone. The "url" kind already has
    // them in the address, and with "none" stored ones are not passed on.
    if (authType.GetValue() == EHTTP_AUTH_TYPE_BASIC) {
      user = username.GetValue();
      secret = password.GetValue();
    }
  }
  const XCommon::XString u = View(url), f = View(file), n = View(user), p = View(secret);
  XContact::CreateVorlan5(u.data, u.length, f.data, f.length, n.data, n.length, p.data, p.length, kUserAgent,
                          static_cast<uint32_t>(std::char_traits<char16_t>::length(kUserAgent)), GetServiceFlags(),
                          &xService_);
  CContactService::CreateXService();
}

void CContactServiceXML::Apply(bool force) {
  bool changed = uri.ResetModified();
  // ResetModified stands left of "||" so that it runs even when changed is already true. The other
  // way round, a new uri and a new password applied together would leave the password marked, and
  // the next apply would replace the source again.
  changed = username.ResetModified() || changed;
  changed = password.ResetModified() || changed;
  changed = authType.ResetModified() || changed;
  if (!IsAllowed()) return;
  CContactService::Apply(force || changed);
}

void CContactServiceXML::Persist(PropertyBag& bag, bool save) {
  CContactService::Persist(bag, save);
  // Runs after the base class has handled its part, because the ident read there decides the file
  // name.
  UpdateCachePath();
  uri.Persist(bag, u"uri", save, false);
  username.Persist(bag, u"username", save, false);
  password.Persist(bag, u"password", save, false);
  authType.Persist(bag, u"auth_type", save, false);
}

void CContactServiceXML::Reset() {
  CContactService::Reset();
  UpdateCachePath();
  uri = CPropertyString(u"");
  username = CPropertyString(u"");
  password = CPropertyPassword(u"");
  authType.SetValue(EHTTP_AUTH_TYPE_NONE);
  // Set again after the base reset, so that the kind ends as XML whatever the base class leaves
  // there.
  type.SetValue(ECONTACT_SERVICE_XML);
}

CAPIClass* GetContactServiceXMLClass(uint64_t typeKey) {
  using S = CContactServiceXML;
  // Built once, on the first call; the typeKey of later calls is ignored.
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    GetContactServiceBaseClass(c.get());
    c->AddProperty(u"uri", new CAccessorBasic<S, CPropertyString>(&S::uri));
    c->AddProperty(u"username", new CAccessorBasic<S, CPropertyString>(&S::username));
    // Never read back through the API: a plug-in or page would otherwise see it in clear.
    c->AddProperty(u"password", new CAccessorBasic<S, CPropertyPassword>(&S::password, eAccessWriteOnly));
    // Writes go through SetAuthType, so a script cannot store a number that the text table lacks.
    c->AddProperty(u"authType", NewTextEnumSetterAccessor(&S::authType, &S::SetAuthType));
    AddCommonMethods<S>(c.get());
    return c;
  }();
  return descriptor.get();
}
