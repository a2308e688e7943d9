// What the class descriptors do not hold: a title per class, how a client reaches its
// objects, the classes of object-valued properties, the arguments and results of the
// methods (as each method checks and answers them) and the events of each named callback.
// A name here that the descriptors lack stops the tool, so the tables cannot go stale
// unnoticed.
#include "ApiReference.h"
#include "app/account/Account.h"
#include "app/account/AccountAPI.h"
#include "app/account/ProbeAccount.h"
#include "app/accounts/Accounts.h"
#include "app/accounts/AccountsAPI.h"
#include "app/accounts/Profile.h"
#include "app/analytics/GoogleAnalytics.h"
#include "app/audio/AudioDevices.h"
#include "app/audio/AudioOptions.h"
#include "app/audio/AudioPlayer.h"
#include "app/base/ConvertICU.h"
#include "app/base/CountryList.h"
#include "app/base/CustomProperty.h"
#include "app/base/DetailedError.h"
#include "app/call/Call.h"
#include "app/call/CallChannel.h"
#include "app/call/CallNetStat.h"
#include "app/call/Calls.h"
#include "app/call/Conferences.h"
#include "app/call/RemoteCall.h"
#include "app/certificates/ZRTPCallSuccess.h"
#include "app/contacts/Contact.h"
#include "app/contacts/ContactAddresses.h"
#include "app/contacts/ContactAvatars.h"
#include "app/contacts/ContactCSVImport.h"
#include "app/contacts/ContactGroups.h"
#include "app/contacts/ContactPhone.h"
#include "app/contacts/ContactPhones.h"
#include "app/contacts/ContactPropertyMapping.h"
#include "app/contacts/ContactServiceGoogle.h"
#include "app/contacts/ContactServiceNarvio.h"
#include "app/contacts/ContactServiceLdap.h"
#include "app/contacts/ContactServiceLocal.h"
#include "app/contacts/ContactServiceMac.h"
#include "app/contacts/ContactServiceSalesforce.h"
#include "app/contacts/ContactServiceXml.h"
#include "app/contacts/ContactServices.h"
#include "app/contacts/Contacts.h"
#include "app/contacts/TextMessage.h"
#include "app/features/FeaturePermission.h"
#include "app/features/FeaturePermissionsManager.h"
#include "app/framework/APIProvider.h"
#include "app/glue/TLSErrors.h"
#include "app/history/objects/Histories.h"
#include "app/history/objects/HistoryCall.h"
#include "app/history/objects/HistoryDetail.h"
#include "app/history/objects/HistoryFilter.h"
#include "app/history/objects/HistoryServiceAPI.h"
#include "app/history/objects/HistorySummaries.h"
#include "app/narvio/NarvioService.h"
#include "app/options/ChatOptions.h"
#include "app/options/Codecs.h"
#include "app/options/CrashHandlerOptions.h"
#include "app/options/DiagnosticOptions.h"
#include "app/options/ForwardingAndAutoAnswerOptions.h"
#include "app/options/GUIOptions.h"
#include "app/options/GeneralOptions.h"
#include "app/options/HIDOptions.h"
#include "app/options/IAXOptions.h"
#include "app/options/MSRPOptions.h"
#include "app/options/NetworkOptions.h"
#include "app/options/PopupOptions.h"
#include "app/media/VideoDevices.h"
#include "app/media/VideoOptions.h"
#include "app/options/ProvisionOptions.h"
#include "app/options/ProxyInfo.h"
#include "app/options/ProxyOptions.h"
#include "app/options/RTPOptions.h"
#include "app/options/SIPOptions.h"
#include "app/options/STUNOptions.h"
#include "app/options/ShortcutOptions.h"
#include "app/options/ZRTPOptions.h"
#include "app/phone/Phone.h"
#include "app/phone/PhoneClass.h"
#include "app/phone/PhoneConstants.h"
#include "app/provision/Provision.h"
#include "app/update/Update.h"
#include "app/urlactions/OpenURLOnEvent.h"

namespace apidoc {
namespace {

// The class function of C with C's own key: the descriptor a live object of C would use.
template <class C, CAPIClass* (*Get)(uint64_t)>
CAPIClass* Descriptor() {
  return Get(APITypeKey<C>());
}

// The account's class is completed with its operations by the account list's class function.
CAPIClass* AccountDescriptor() {
  CompleteAccountClass();
  return GetAccountClass(APITypeKey<CAccount>());
}

const char kSends[] = "0 when the window took the request, 1 without a window (always 1 headless)";
const char kItemCallback[] = "index (integer), callback (object)";
const char kEnum[] = "integer (see [Phone constants](#phone-constants))";
const char kChildAdded[] = "0; 2 with fewer arguments, 3 with another type. Reuses the child of that name";
const char kApply[] = "empty. Applies this group's options now (\"applyOptions\" on the root object applies all)";

// An option group with its "apply".
ClassDoc OptionGroup(const char* title, CAPIClass* (*descriptor)(), const char* reached, const char* apply) {
  return {title, descriptor, reached, {}, {{u"apply", "", apply}}};
}

// One of the ZRTP options' lists and the class of its entries.
void AddZRTPList(std::vector<ClassDoc>& c, const char* title, CAPIClass* (*descriptor)(), const char* reached,
                 const char* entryTitle, CAPIClass* (*entryDescriptor)(), const char* entryReached) {
  c.push_back({title, descriptor, reached, {},
               {{u"itemAt", kItemCallback, "0 and the callback with (0, the entry); 12 and (12) out of range"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({entryTitle, entryDescriptor, entryReached, {}, {}});
  c.back().types = {{u"ident", kEnum}};
}

// The contact services, their list and the contact list view.
void AddContactServiceClasses(std::vector<ClassDoc>& c) {
  c.push_back(
      {"Contact services",
       &Descriptor<CContactServices, GetContactServicesClass>,
       "The phone's \"optionsContactService\": the local contact store and the address book, which always exist, "
       "and the services read from the options file. A service added here is kept in the options file "
       "with the next options save (\"saveOptions\", or the profile's own save), not at once.",
       {},
       {{u"itemAt", kItemCallback, "0 and the callback with (0, the service); 12 and (12) out of range"},
        {u"addContactServiceLDAP",
         "name, host, username, password, root (strings), limit, authentication (integers: 0 none, 1 simple, 2 "
         "SASL PLAIN, 4 SASL LOGIN, 8 SASL DIGEST-MD5)",
         "0 after the new service was applied (\"contact-service\" \"added\"); 1 when the feature "
         "\"contacts_ldap\" is off or the authentication names no entry; 2 or 3 for missing or mistyped arguments"},
        {u"addContactServiceOutlook", "three strings",
         "1, creating no service; 2 or 3 for missing or mistyped arguments"},
        {u"addContactServiceGoogle", "name (string), optional user data (any)",
         "0 after the new service was applied (\"contact-service\" \"added\"; without a stored grant its sign-in "
         "starts); 1 when the feature \"contacts_google\" is off; 2 or 3 for a missing or mistyped name"},
        {u"addContactServiceXML", "name, uri, username, password (strings), authType (integer: 0 none, 1 basic, 2 url)",
         "0 after the new service was applied (\"contact-service\" \"added\"); 1 when the feature "
         "\"contacts_xml\" is off or authType names no entry; 2 or 3 for missing or mistyped arguments"},
        {u"addContactServiceSalesforce", "name (string)",
         "1, creating no service; 2 or 3 for a missing or mistyped name"},
        {u"addContactServiceNarvio", "name (string), optional user data (any)",
         "0 after the new service was applied (\"contact-service\" \"added\"; it gets its source only while the "
         "Narvio service is authorised); 1 when the feature \"contacts_narvio\" is off; 2 or 3 for a missing or "
         "mistyped name"},
        {u"removeContactService", "service (object)",
         "0 when removed (\"contact-service\" \"removed\"); empty for a service that cannot be removed; 3 for an "
         "object that is not a contact service"},
        {u"apply", "", "empty. Creates the built-in services that are missing and applies every service"}}});
  c.back().types = {{u"count", "integer"}};
  c.back().callbacks = {u"contact-service"};
  static const char kServiceText[] =
      "A contact service: its state (0 unknown, 1 initialized, 2 connecting, 3 ready, 4 waiting to restart), its "
      "last error (0 to 7) and what its source can do. Settings take effect at \"apply\" (the service's, the "
      "service list's or \"applyOptions\"): a changed \"hideContactsWithoutName\" or \"hideContactsWithoutPhone\" "
      "makes the service's source anew, which lists its contacts again by it. A contact has a name when its first, "
      "middle, last or display name is not empty.";
  const std::vector<MethodDoc> serviceMethods = {
      {u"addContact", "callback (object)",
       "0 and the callback with (0, the new contact); 1 and (1) when the service adds no contacts"},
      {u"startAuthorization", "", "0"},
      {u"finishAuthorization", "", "0"},
      {u"apply", "", "empty. Applies the changed settings (\"contact-service\" \"updated\")"},
      {u"resolveAccountID", "", "string: the identifier of the account its numbers are dialled through"},
      {u"resolveAccount", "callback (object)", "0 and the callback with (0, the account); 1 and (1)"},
      {u"resolvePresenceAccountID", "", "string: the identifier of the account that subscribes presence"},
      {u"resolvePresenceAccount", "callback (object)", "0 and the callback with (0, the account); 1 and (1)"}};
  const std::vector<std::pair<const char16_t*, const char*>> serviceTypes = {
      {u"ident", "string"},
      {u"type", "integer: 0 local, 3 address book"},
      {u"state", "integer"},
      {u"error", "integer"},
      {u"accountMappingType", "integer: 1 default, 3 custom, 4 none"},
      {u"presenceAccountMappingType", "integer: 1 default, 3 custom, 4 none"},
      {u"authorizationState", "integer"}};
  c.push_back({"Local contact service", &Descriptor<CContactServiceLocal, GetContactServiceLocalClass>, kServiceText,
               {}, serviceMethods});
  c.back().types = serviceTypes;
  c.back().callbacks = {u"contact-service"};
  c.push_back({"Address book contact service", &Descriptor<CContactServiceMac, GetContactServiceMacClass>,
               kServiceText, {}, serviceMethods});
  c.back().types = serviceTypes;
  c.back().callbacks = {u"contact-service"};
  // Directory and phonebook kinds.
  c.push_back({"LDAP contact service", &Descriptor<CContactServiceLDAP, GetContactServiceLDAPClass>,
               "An LDAP or Active Directory directory, read-only. \"authenticationFlags\": 0 none, 1 simple, 2 SASL "
               "PLAIN, 4 SASL LOGIN, 8 SASL DIGEST-MD5 (a value outside these is refused). \"password\" is "
               "write-only. Settings take effect at \"apply\".",
               {{u"attributeMapping", "Contact attribute mappings"}}, serviceMethods});
  c.back().types = serviceTypes;
  c.back().types[1] = {u"type", "integer: 1 LDAP"};
  c.back().types.push_back({u"authenticationFlags", "integer"});
  c.back().callbacks = {u"contact-service"};
  c.push_back(
      {"Contact attribute mappings", &Descriptor<CContactPropertyNameMappings, GetContactPropertyNameMappingsClass>,
       "Which directory attribute fills which contact field: the LDAP service's 14 mappings, in their order.",
       {},
       {{u"itemAt", kItemCallback, "0 and the callback with (0, the mapping); 12 and (12) out of range"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back(
      {"Contact attribute mapping", &Descriptor<CContactPropertyNameMapping, GetContactPropertyNameMappingClass>,
       "One attribute name and the contact property it fills (\"propertyType\": 1 last name, 2 first name, ... 35 "
       "work country), switched on or off.",
       {},
       {}});
  c.back().types = {{u"propertyType", "integer"}};
  c.push_back({"XML phonebook contact service", &Descriptor<CContactServiceXML, GetContactServiceXMLClass>,
               "A phonebook in an XML document, read-only: \"uri\" names a local file or a URL, fetched with a copy "
               "kept in the data folder. \"authType\": 0 none, 1 basic, 2 url (\"[user]\" and \"[pass]\" in the "
               "URL). \"password\" is write-only. Settings take effect at \"apply\".",
               {}, serviceMethods});
  c.back().types = serviceTypes;
  c.back().types[1] = {u"type", "integer: 7 XML phonebook"};
  c.back().types.push_back({u"authType", "integer"});
  c.back().callbacks = {u"contact-service"};
  // Web kinds.
  std::vector<MethodDoc> googleMethods = serviceMethods;
  for (MethodDoc& m : googleMethods) {
    if (std::u16string(m.name) == u"startAuthorization")
      m.result =
          "0 when a sign-in started (\"contact-service\" \"authorization_started\", \"loginURL\" set); 1 when the "
          "service is off, has no source, cannot listen or the build has no Google OAuth client";
    if (std::u16string(m.name) == u"finishAuthorization")
      m.result = "0 when a sign-in under way got its \"accessCode\" handed to the source or ended without one "
                 "(\"authorization_finished\"); 1 when no sign-in is under way";
  }
  c.push_back({"Google contact service", &Descriptor<CContactServiceGoogle, GetContactServiceGoogleClass>,
               "A Google account's contacts, read-only. Its sign-in: \"loginURL\" is opened in a browser, the "
               "redirect comes back to a loopback listener of its own (\"webServerResult\": 1 code, 2 no code, 3 "
               "timed out, 4 listen failed). \"authorizationState\": 0 signed out, 1 sign-in started, 2 code handed "
               "to the source, 3 signed in. The tokens always read as empty.",
               {}, googleMethods});
  c.back().types = serviceTypes;
  c.back().types[1] = {u"type", "integer: 5 Google"};
  c.back().types.push_back({u"accessToken", "string: always empty"});
  c.back().types.push_back({u"refreshToken", "string: always empty"});
  c.back().types.push_back({u"webServerResult", "integer"});
  c.back().callbacks = {u"contact-service"};
  std::vector<MethodDoc> salesforceMethods = serviceMethods;
  for (MethodDoc& m : salesforceMethods) {
    if (std::u16string(m.name) == u"startAuthorization")
      m.result =
          "0 when \"loginURL\" holds a new sign-in page (\"contact-service\" \"auth_initialized\"); 1 when "
          "the service is off, the phone is shutting down, it has no source or the build has no Salesforce "
          "OAuth client";
    if (std::u16string(m.name) == u"finishAuthorization")
      m.result =
          "0 when \"accessCode\" was handed to the source; 3 when \"accessCode\" is empty; 1 when the "
          "service is off, the phone is shutting down or it has no source";
  }
  c.push_back({"Salesforce contact service",
               &Descriptor<CContactServiceSalesforce, GetContactServiceSalesforceClass>,
               "A Salesforce organisation's Contact records, read-only. Its sign-in: \"loginURL\" is opened in a "
               "browser, which is redirected to the maker's web page; the user interface writes the code from there "
               "into \"accessCode\" and calls \"finishAuthorization\". \"authorizationState\" stays 0. The tokens "
               "always read as empty.",
               {},
               salesforceMethods});
  c.back().types = serviceTypes;
  c.back().types[1] = {u"type", "integer: 9 Salesforce"};
  c.back().types.push_back({u"accessToken", "string: always empty"});
  c.back().types.push_back({u"refreshToken", "string: always empty"});
  c.back().callbacks = {u"contact-service"};
  c.push_back({"Narvio contact service",
               &Descriptor<CContactServiceNarvio, GetContactServiceNarvioClass>,
               "The contacts kept in the user's Narvio cloud account, read-only; every search asks the Narvio "
               "service. The Narvio service makes its own one (\"Narvio service\") once the account is authorised "
               "and switches it on and off; it can neither be removed nor disabled, and gets its source only while "
               "the Narvio service is authorised. Its limit is kept in the options file only.",
               {},
               serviceMethods});
  c.back().types = serviceTypes;
  c.back().types[1] = {u"type", "integer: 10 Narvio"};
  c.back().callbacks = {u"contact-service"};
  c.push_back(
      {"Contact list",
       &Descriptor<CContacts, GetContactsClass>,
       "The phone's \"contacts\": one sorted, filtered list over every contact service. Each service ends a "
       "filter run with \"contact-service\" \"search_completed\", once and for that filter's own search: the "
       "end of a search of an earlier filter still out when it came (a directory's first, made as it became "
       "ready, or the search of a text typed over) is not told, and the list at the end told holds what the "
       "filter finds. \"filter\" cuts its text into words at spaces, "
       "tabs and punctuation (dashes, brackets, dots, commas, quotes and the like): a contact is listed when each "
       "word is in its name, company, position or profession, in one of its visible numbers or in one of its "
       "addresses (any case), or when the whole text is one of its numbers. A text with no word (empty, or "
       "punctuation alone) lists every contact. A number saved with separators (\"+44 20 7946 0958\") is found by "
       "the digits between two of them (\"7946\") or by the whole number however written, not by digits across a "
       "separator (\"79460958\"); a number copied from a CSV import keeps its digits without separators as well, "
       "and any run of them finds it. A contact saved while a filter stands, new or edited, is listed only when the "
       "filter finds it: an edit that makes it match adds it to the list, one that makes it no longer match takes it "
       "out. Sort mode 0 orders contacts by the first name that is not empty of display, first, middle and last "
       "name, then by the names after it in that order, then by company (any case); mode 1 the same in the order "
       "display, last, first, middle name. With \"enableCallbackMode\" on, each contact a filter lists or takes "
       "out arrives as a \"contact\" callback of its own (\"added_filter\", \"removed_filter\"), and while "
       "each waits for its answer the phone answers no other client: a filter over a large list costs a round "
       "trip per contact (over 100,000 contacts it held another client's answer 60 s, where the "
       "filter with the mode off holds them a fraction of a second). A client of a large list leaves the mode off and reads the rows it shows with "
       "\"itemAt\" once \"search_completed\" has come.",
       {{u"selectedContacts", "Selected contacts"}},
       {{u"itemAt", kItemCallback,
         "0 and the callback with (0, the contact); 12 and (12) out of range; 1 and (1) when none"},
        {u"filter", "text (string), sort mode (integer: 0 first name, 1 last name, 2 and 3 by presence first), "
                    "favourites only (integer: 0 or 1), force (boolean)",
         "0 when a filter started; 1 when nothing changed or the filter was refused"},
        {u"selectContact", "contact (object), select (boolean)",
         "0 when the selection changed, 1 when not, 3 for an object that is not a contact"},
        {u"selectAllContacts", "select (boolean)", "0"}}});
  c.back().types = {{u"count", "integer"},
                    {u"currentFilter", "string"},
                    {u"currentFlags", "integer"},
                    {u"currentSortMode", "integer"}};
  c.back().callbacks = {u"contact", u"contact-service"};
  c.push_back({"Selected contacts",
               &Descriptor<CContactsBasic, GetContactsBasicClass>,
               "The contact list's \"selectedContacts\".",
               {},
               {{u"itemAt", kItemCallback, "0 and the callback with (0, the contact); 12 and (12) out of range"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"Character-set converter", &Descriptor<CConvertString, GetConvertStringClass>,
               "The CSV contact import's \"converter\": the character set its files are read in.",
               {},
               {{u"initializeConverter", "name (string: an ICU converter name or alias)",
                 "0 when open (the files read after it are converted); 1 when no such converter exists"},
                {u"converterAvailableNameAt", "index (integer)", "string: the converter's name; empty out of range"},
                {u"converterStandardName", "name (string), standard (string)",
                 "string: the name under that standard; empty when it has none"},
                {u"standardNameAt", "index (integer)", "string: the naming standard; empty out of range"},
                {u"aliasCount", "name (string)", "integer: the aliases of the converter"},
                {u"aliasNameAt", "name (string), index (integer)", "string: the alias; empty out of range"},
                {u"converterAllEnumOpen", "", "0 when the list of every name is open; 1 when not"},
                {u"converterAllEnumNext", "", "string: the next name of that list; empty at its end"},
                {u"converterAllEnumClose", "", "0 when a list was open; 1 when not"}}});
  c.back().types = {{u"converterAvailableCount", "integer"}, {u"standardCount", "integer"}};
  // The CSV import: a contact service of its own that "createContactCSVImport" hands out.
  std::vector<MethodDoc> importMethods = serviceMethods;
  importMethods.insert(
      importMethods.end(),
      {{u"analyzeFile", "path (string)",
        "0 when read (its lines added to the ones read before); 6 when read but lines were refused (each one "
        "in \"refusedLineAt\" and a \"contact-service\" \"line_refused\"; reading goes on at the next line); 7 "
        "when stopped at a limit (1,000,000 rows, a line over 1 MiB), the lines before it kept; 4 when the path "
        "is no regular file (a folder, a device, a pipe: nothing is read); 5 when nothing can be opened there"},
       {u"columnNameAt", "index (integer)", "string: the text of the first line's cell; empty past the last"},
       {u"setColumnType",
        "index (integer), field (integer: 1 last, 2 first, 3 middle, 4 display name, 5 company, 8 to 21 phones, "
        "26 to 35 address fields, 0 none)",
        "0; 1 when the index is not a column of the first line"},
       {u"processData", "",
        "0, 6 or 7 as the reading of the files answered. Builds, from the cells kept, one contact per "
        "line after the first file's first line (which names the columns) and lists them in \"contacts\" in "
        "place of the ones before; while files asked for before are read, it builds once they are in. A "
        "JSON-RPC client is answered once the list is whole: \"state\" is then 3 and \"count\" and \"itemAt\" "
        "of the last contact read every row (other connections are answered meanwhile; the connection's next "
        "requests wait for that answer, then run). Other clients (the window's page), and a JSON-RPC client "
        "inside the wait for one of its callbacks or that had sent its next request already, are answered as "
        "the build begins: \"state\" is 2 until the list is whole"},
       {u"refusedFileAt", "index (integer)", "string: the file of the index-th refused line; empty out of range"},
       {u"refusedLineAt", "index (integer)",
        "integer: its line in that file, from 1; 0 out of range (the first 1,000 refusals are kept, and past "
        "them the line each stopped read stopped at: the last read's at refusedCount - 1)"},
       {u"refusedReasonAt", "index (integer)",
        "string: why: \"unclosed quote\", \"text after a closing quote\", \"invalid UTF-8 in field N\" (with "
        "a converter open, its character set's name in place of UTF-8, as in \"invalid Shift_JIS in field N\"), "
        "\"more than 256 fields\", \"more than 1000000 rows\", \"a line longer than 1 MiB\"; empty out of "
        "range"},
       {u"release", "",
        "0. Gives up the object handed to the callback, which the end of the connection that made it "
        "would otherwise give up; a second call does nothing"}});
  c.push_back({"CSV contact import",
               &Descriptor<CContactCSVImport, GetContactCSVImportClass>,
               "What \"createContactCSVImport\" hands to its callback: reads delimited text files (through "
               "\"converter\" when it has a character set open) and lists their contacts. Fields are read as "
               "RFC 4180 says (a quoted field holds separators, line breaks and doubled quotes); a leading "
               "byte-order mark is dropped. Every cell read is kept until the object is released, by \"release\" "
               "or by the end of the connection that made it, as its pins, filters and players are (about the "
               "files' size and 4 bytes a cell), and the contacts are built from those cells. For a JSON-RPC "
               "client a file of 1 MiB or more, or any file asked for while another is read there, is read on "
               "the import's own thread: the phone answers other requests meanwhile, and \"analyzeFile\" "
               "answers once the file is in, inside the wait for one of the connection's callbacks too (the "
               "connection's next requests wait for that answer, then run). It is read "
               "at once instead, the phone answering nothing else meanwhile, when it is under 1 MiB and no "
               "file is being read, when the connection had already sent its next request as \"analyzeFile\" "
               "began (so that the answers keep their order), and when \"analyzeFile\" runs inside the wait "
               "for one of the connection's callbacks; such a read comes after the files asked for before it. "
               "\"processData\" asked while files are read waits for them the same way. \"error\" is 6 once a "
               "line was refused. A "
               "contact service of type 8 (csv) that is never stored.",
               {{u"converter", "Character-set converter"}, {u"contacts", "Contact list"}},
               importMethods});
  c.back().types = serviceTypes;
  for (auto& [property, text] : c.back().types)
    if (std::u16string(property) == u"type") text = "integer: 8 (csv)";
  c.back().types.insert(c.back().types.end(), {{u"separator", "string"},
                                               {u"quote", "string"},
                                               {u"filename", "string"},
                                               {u"columnCount", "integer"},
                                               {u"refusedCount", "integer: every refused line, kept or not"}});
}

// The history service, its filters and the lists and items of their searches.
void AddHistoryClasses(std::vector<ClassDoc>& c) {
  static const char kCount[] = "integer";
  static const char kListItem[] =
      "0 and the callback with (0, the item); 12 and (12) out of range; 1 and (1) when the store "
      "gives no row; 2 or 3 (no callback) for missing or mistyped arguments";
  c.push_back({"History service",
               &Descriptor<CHistoryServiceAPI, GetHistoryServiceClass>,
               "The root object's \"historyService\".",
               {},
               {{u"addFilter", "callback (object)",
                 "0; the callback with (0, a new history filter the service keeps for this connection until "
                 "\"removeFilter\" or its end), or (1) without a history store; error 6 at the connection's "
                 "bound (no callback)"},
                {u"removeFilter", "filter (object)",
                 "0 when the service let it go, 1 when it kept none such (a filter removed before, gone or "
                 "not), 3 for a live object that is not a history filter"},
                {u"deleteAllHistory", "", "0 when every row was deleted, 1 without a history store"}}});
  c.push_back({"History filter",
               &Descriptor<CHistoryFilter, GetHistoryFilterClass>,
               "The second argument of the \"addFilter\" callback: criteria, a search and its list. Criteria are "
               "refused while a search runs (\"isBusy\").",
               {{u"histories", "History list"}},
               {{u"apply",
                 "group mode (integer: 0 per event, 1 per row, 2 per contact, 3 per account), limit "
                 "(integer)",
                 "0 when the search started (\"search_started\", then \"search_completed\" or \"search_canceled\" "
                 "follow), 1 while one runs"},
                {u"cancel", "", "0 when the store took the cancel (only \"search_canceled\" follows), 1 otherwise"},
                {u"addType", "row type (integer: 16 call, 32 message, 48 account, 112 file transfer)",
                 "0; 1 while a search runs"},
                {u"changeStatus", "status (integer: 1 new, 2 read)",
                 "0 when the rows the criteria select have the status; 1 for 0, while a search runs, or when the "
                 "store refused"},
                {u"delete", "", "0 when every row the criteria select was deleted, 1 when the store refused"},
                {u"presetMissedCalls", "", "0; 1 while a search runs"},
                {u"presetAllContactEntries", "contact identifier (string)", "0; 1 while a search runs"}}});
  c.back().types = {{u"ident", "string"},
                    {u"startDatetime", "string"},
                    {u"endDatetime", "string"},
                    {u"status", "integer"},
                    {u"phone", "string"},
                    {u"accountIdent", "string"},
                    {u"contactIdent", "string: hexadecimal UTF-8 of an optional prefix, a blank and the contact"},
                    {u"contactServiceIdent", "string"},
                    {u"groupMode", "integer"},
                    {u"isBusy", "boolean"},
                    {u"limit", "integer"}};
  c.back().callbacks = {u"history-filter"};
  c.push_back({"History list",
               &Descriptor<CHistories, GetHistoriesClass>,
               "A history filter's \"histories\": the rows of its last search, in the order they came.",
               {},
               {{u"itemAt", kItemCallback, kListItem}}});
  c.back().types = {{u"count", kCount}};
  c.push_back({"History detail",
               &Descriptor<CHistoryDetail, GetHistoryDetailClass>,
               "An item of a history list, and the second argument of the \"history-filter\" events about rows: a new "
               "object each time.",
               {{u"callSummary", "History call"},
                {u"messageSummary", "History message"},
                {u"accountSummary", "History account"},
                {u"account", "Account"},
                {u"contact", "Contact"}},
               {}});
  c.back().types = {{u"ident", "string"},
                    {u"datetime", "string"},
                    {u"type", "integer"},
                    {u"event", "integer"},
                    {u"groupMode", "integer"},
                    {u"isError", "boolean"},
                    {u"phone", "string"},
                    {u"newCount", "integer"},
                    {u"message", "object: the row's text message, empty when gone"},
                    {u"fileTransfer", "empty"},
                    {u"contactIdent", "string"},
                    {u"contactService", "object: the contact service of the row, empty when none"},
                    {u"detailDatetime", "string"},
                    {u"detailValue", "integer or string, by row type and event"},
                    {u"fileTransferSummary", "none: the read fails"}};
  c.push_back({"History call",
               &Descriptor<CHistoryCall, GetHistoryCallClass>,
               "A call row's \"callSummary\".",
               {{u"recordings", "History call recordings"},
                {u"localAudioCodecs", "History call codecs"},
                {u"remoteAudioCodecs", "History call codecs"},
                {u"localVideoCodecs", "History call codecs"},
                {u"remoteVideoCodecs", "History call codecs"},
                {u"localTransfers", "History call transfers"},
                {u"remoteTransfers", "History call transfers"}},
               {}});
  c.back().types = {{u"origin", kEnum},        {u"established", "boolean"},   {u"video", "boolean"},
                    {u"duration", "integer"},  {u"terminationOrigin", kEnum}, {u"peerName", "string"},
                    {u"peerNumber", "string"}, {u"dnid", "string"},           {u"narvioCallIdent", "string"},
                    {u"terminationError",
                     "object: [Detailed error](#detailed-error): how the call ended. A call hung up here whose BYE the "
                     "server then refused for good (a challenge that cannot be answered, another final failure) "
                     "reads \"The server refused the hang-up: \" with the server's code and reason, its layerCode the "
                     "code: the server may keep the call up. A call an earlier run left in talk (it ended by a crash "
                     "or a kill) reads \"the program ended during the call\" from the next start on, ended at the "
                     "last time that run wrote to its row, its \"duration\" the length it last recorded (the phone "
                     "records it every 5 s while a call is in talk)"}};
  c.push_back({"History call codecs",
               &Descriptor<CHistoryCallStringVector, GetHistoryCallStringVectorClass>,
               "A history call's codec lists; each lives on while a client holds it.",
               {},
               {{u"itemAt", kItemCallback,
                 "0 and the callback with (0, the codec's name); 12 and (12) out "
                 "of range; 1 and (1) when the store gives none"}}});
  c.back().types = {{u"count", kCount}};
  c.push_back({"History call transfers",
               &Descriptor<CHistoryCallTransferVisitor, GetHistoryCallTransferVisitorClass>,
               "A history call's \"localTransfers\" and \"remoteTransfers\": its finished transfers.",
               {},
               {{u"visit", kItemCallback,
                 "0 and the callback with (0, the other party, the role: 1 source, 2 target, a new detailed error); "
                 "12 and (12) out of range"}}});
  c.back().types = {{u"count", kCount}};
  c.push_back({"History call recordings",
               &Descriptor<CHistoryCallRecordingsVisitor, GetHistoryCallRecordingsVisitorClass>,
               "A history call's \"recordings\", by file name.",
               {},
               {{u"itemAt", kItemCallback,
                 "0 and the callback with (0, a new history call recording); 12 and (12) otherwise"}}});
  c.back().types = {{u"count", kCount}};
  c.push_back({"History call recording",
               &Descriptor<CHistoryCallRecordings, GetHistoryCallRecordingsClass>,
               "An item of a history call's recordings.",
               {},
               {}});
  c.back().types = {{u"narvioRecID", "string"},       {u"file", "string"},          {u"startedDate", "string"},
                    {u"finishedDate", "string"},      {u"uploadStatus", "integer"}, {u"uploadStartedDate", "string"},
                    {u"uploadFinishedDate", "string"}};
  c.push_back({"History account",
               &Descriptor<CHistoryAccount, GetHistoryAccountClass>,
               "An account row's \"accountSummary\".",
               {{u"error", "Detailed error"}},
               {}});
  c.back().types = {{u"isRegistration", "boolean"},
                    {u"isUnregistration", "boolean"},
                    {u"isMWI", "boolean"},
                    {u"domain", "string"},
                    {u"username", "string"},
                    {u"hasMessages", "boolean"},
                    {u"newMessages", "integer"},
                    {u"oldMessages", "integer"},
                    {u"newUrgentMessages", "integer"},
                    {u"oldUrgentMessages", "integer"}};
  c.push_back({"History message",
               &Descriptor<CHistoryMessage, GetHistoryMessageClass>,
               "A message row's \"messageSummary\". A text we sent is stored as awaiting its answer until it "
               "comes; its \"error\" then tells its outcome: none once it went, else why it failed, the peer's or "
               "the server's answer or a reason of the phone's own. A text still queued when the program stops "
               "reads \"not sent: the program stopped\"; one on the wire then, its answer not come (it may have "
               "arrived), \"no answer: the program stopped\". A text an earlier run left awaiting its answer (it "
               "ended by a crash or a kill) reads \"no answer: the program ended before it came\" from the next "
               "start on, which writes that outcome into the row before any list reads it; it is not sent again.",
               {{u"error", "Detailed error"}},
               {}});
  c.back().types = {{u"origin", "integer"},
                    {u"mime", "string"},
                    {u"body", "string"},
                    {u"openedByRecipient", "boolean"},
                    {u"receivedByRecipient", "boolean"},
                    {u"type", "boolean"},
                    {u"sender", "string"}};
}

std::vector<ClassDoc> MakeClasses() {
  std::vector<ClassDoc> c;
  c.push_back(
      {"Phone",
       &Descriptor<CPhone, GetPhoneClass>,
       "The root object: \"getRootObject\" answers it.",
       {{u"constants", "Phone constants"},
        {u"activeObjects", "Active objects"},
        {u"calls", "Calls"},
        {u"accounts", "Accounts"},
        {u"countries", "Countries"},
        {u"activeCall", "Call"},
        {u"conferences", "Conferences"},
        {u"activeConference", "Conference"},
        {u"audioPlayers", "Audio players"},
        {u"optionsAudio", "Audio options"},
        {u"optionsVideo", "Video options"},
        {u"permissionManager", "Feature permissions"},
        {u"updateApplication", "Update"},
        {u"googleAnalytics", "Usage analytics"},
        {u"optionsGeneral", "General options"},
        {u"optionsDiagnostic", "Diagnostic options"},
        {u"optionsNetwork", "Network options"},
        {u"optionsForwardingAndAutoAnswer", "Forwarding and auto-answer options"},
        {u"optionsGUI", "GUI options"},
        {u"optionsHID", "HID options"},
        {u"optionsChat", "Chat options"},
        {u"optionsCrashHandler", "Crash handler options"},
        {u"optionsPopup", "Popup options"},
        {u"optionsShortcut", "Shortcut options"},
        {u"openURLOnEvent", "URL actions"},
        {u"optionsIAX", "IAX options"},
        {u"optionsRTP", "RTP options"},
        {u"optionsSIP", "SIP options"},
        {u"optionsSTUN", "STUN options"},
        {u"optionsMSRP", "MSRP options"},
        {u"optionsProfile", "Profile"},
        {u"optionsCodecsGlobal", "Codecs"},
        {u"tlsErrors", "TLS errors"},
        {u"optionsProxy", "Proxy options"},
        {u"provision", "Provisioning"},
        {u"optionsProvision", "Provisioning options"},
        {u"narvioService", "Narvio service"},
        {u"historyService", "History service"},
        {u"contacts", "Contact list"},
        {u"optionsContactService", "Contact services"}},
       {{u"createContactCSVImport", "separator (string), quote (string), callback (object)",
         "0 and the callback with (0, the CSV contact import, kept for this connection until its \"release\" "
         "or the connection's end); 12 and (12) for an empty separator or "
         "quote; 1 and (1) when the feature is off"},
        {u"setWindowSize", "width (integer), height (integer)", kSends},
        {u"setWindowMinSize", "width (integer), height (integer)", kSends},
        {u"setWindowMaxSize", "width (integer), height (integer)", kSends},
        {u"setWindowCaption", "caption (string)", kSends},
        {u"registerCallback", "name (string: a callback name), handle (object: the client's own)",
         "0; 1 for an unknown name. Events of that name then arrive as \"callback\" requests"},
        {u"applyOptions", "", "0. Applies every option group to the engine and the services"},
        {u"start", "", "0 when the phone started, 1 when it was started before"},
        {u"shutdown", "", "empty. Asks the program to end (the headless one as on SIGTERM)"},
        {u"minimize", "", kSends},
        {u"maximize", "", kSends},
        {u"restore", "", kSends},
        {u"show", "", kSends},
        {u"openExternalBrowser", "URL (string)", "0"},
        {u"saveOptions", "",
         "0, or 1 when the file could not be written. Writes Config.xml and fires the \"phone\" callback with "
         "\"options_save\", its text then why (the file and the system's reason, as \"No space left on device\")"},
        {u"showFileDialog",
         "title (string), file-type filter (string), initial folder (string), name-field label (string), flags "
         "(integer)",
         "0, 1, or 11 while a dialog is open"},
        {u"showPopupNotification",
         "title (string), message (string), popup id (integer), check for focus (boolean: true shows nothing "
         "while the window has the focus)",
         kSends},
        {u"hidePopupNotification",
         "popup id (integer): withdraws the notification shown for that id while it is still on screen (the "
         "page's for an incoming call, once the call stops ringing)",
         kSends},
        {u"setTrayTooltip", "text (string)",
         "0 when the window took the request, 1 without a window (always 1 headless). The tray icon's tool tip"},
        {u"doHTTPRequestAsync", "request id (integer), mode (integer: 0 GET, 1 POST), URL (string), data (string)",
         "0; the answer comes as the \"http-request\" callback with (request id, URL, status, body)"},
        {u"getRemainingCharacterCountSMS", "", "1"},
        {u"getFreeSpace", "path (string), callback (object)",
         "0 and the callback with the free bytes; 5 for a path the file system refuses"},
        {u"addMenuItem",
         "id (integer), text (string), parent (integer), check entry (boolean: the entry shows the tick "
         "\"checkMenuItem\" sets; choosing it leaves the tick alone)",
         kSends},
        {u"addMenuSeparator", "", kSends},
        {u"removeMenuItem", "id (integer)", kSends},
        {u"enableMenuItem", "id (integer), enabled (boolean)", kSends},
        {u"checkMenuItem", "id (integer), checked (boolean: ticks or clears a check entry; other entries stay)",
         kSends},
        {u"loadMenuItemImage", "id (integer), image path (string)", kSends},
        {u"clearMenu", "", kSends},
        {u"loadTrayIcon", "image path (string)", kSends},
        {u"createCall", "number (string, not empty), video (boolean), user data (any), callback (object)",
         "0 and the callback with (0, the call) before the answer; 1 and (1) when no call could be "
         "made (also for a number of white space alone); 3 for an empty number, without a callback. The white "
         "space around the number (as String.trim() takes it) is not dialled, nor is the password of the "
         "address, however it is written (\"sip:zed:secret@host\", \"SIP:zed:secret@host\" and \"Zed "
         "<sip:zed:secret@host>\" dial sip:zed@host). Dials on the default account, "
         "which a client sets "
         "with the accounts' \"defaultAccount\" (an account added through the API is not made the default); "
         "without one only a direct SIP address is dialled, and the debug log says why no call was made. A call "
         "placed beside the call or conference in talk is held once its peer answers, that one talking on: "
         "\"hold\" it first to talk on the new call"},
        {u"requestSummary", "call (any: its text is the service's call id)",
         "0; the summary comes as the \"call-summary\" callback. Nothing is sent while the Narvio service is off"},
        {u"getTestObject", "", "1 over JSON-RPC: test objects are not handed to remote clients"}}});
  c.back().types = {{u"isStarted", "boolean"},
                    {u"versionLibraryRevision", "string"},
                    {u"brandingAccountWizardMode", "string"},
                    {u"brandingCompanyCopyright", "string"},
                    {u"brandingCompanyCopyrightURL", "string"},
                    {u"brandingCompanyEmail", "string"},
                    {u"brandingCompanyName", "string"},
                    {u"brandingCompanyURL", "string"},
                    {u"brandingPhoneName", "string"},
                    {u"brandingTutorialURL", "string"}};
  c.back().callbacks = {u"phone", u"http-request"};
  c.push_back({"Phone constants",
               &Descriptor<CPhoneConstants, GetPhoneConstantsClass>,
               "The root object's \"constants\": the numbers the other classes' integer properties, arguments and "
               "events use.",
               {},
               {}});
  c.push_back({"Accounts",
               &Descriptor<CAccounts, GetAccountsClass>,
               "The root object's \"accounts\": the account list. With no default account \"defaultAccount\" "
               "reads the null object, `{\"type\":\"scriptObject\",\"scriptObject\":0}` (not "
               "`{\"type\":\"empty\"}`); it is set to an account only (anything else is error 5). "
               "\"newAccountCodecs\" is the codec list a new account starts with, its codecs in their order and "
               "with their choices, built again at each read: what a client changed in it reaches no account and "
               "is gone at the next read (a form copies it onto the account it adds).",
               {{u"defaultAccount", "Account"}, {u"newAccountCodecs", "Codecs"}},
               {{u"itemAt", kItemCallback, "0 and the callback with (0, the account); 12 and (12) out of range"},
                {u"getProviders", "URL (string: http or https)", "the downloaded text; 3 for another URL"},
                {u"getSimilarAccount",
                 "protocol (integer), name (string), address (string), password (string), server (string), callback "
                 "(object)",
                 "0 and the callback with (0, the account) when an account with those settings exists (the one "
                 "\"addAccount\" would find already listed), else 1 and (1)"},
                {u"addAccount",
                 "protocol (integer: 0 SIP, 1 IAX2), name (string), address (string), password (string), server "
                 "(string), outbound proxy (string), authentication user name (string), callback (object)",
                 "0 and the callback with (0, the new account) before the answer; 1 and (1) when it was not "
                 "added, as for an account already listed: the same protocol and, for SIP, the same user, domain "
                 "and outbound proxy as the fields are read (\"sip:example.org\", \"example.org;transport=tcp\" "
                 "and \"example.org\" are one domain, \"example.org:5070\" another), the listed account told "
                 "\"already_exists\" to the client's \"account\" callback first. The account registers on its \"apply\"; it is not made the default account: a client "
                 "that dials with the root's \"createCall\" sets \"defaultAccount\" to it. A SIP account's "
                 "address, server and outbound proxy are read first, as a provider writes them (see "
                 "[Account](#account)): the transport they name is the new account's \"transportType\", and one "
                 "that cannot be taken is error 2 naming the field and why (\"Error executing method : The server "
                 "\"sip:sip:example.org\" cannot be taken: a scheme is written twice\"), with no callback and "
                 "nothing added"},
                {u"checkAccount",
                 "protocol (integer), address or user name (string), server (string), outbound proxy (string), "
                 "transport (integer: -1 none chosen, 0 UDP, 1 TCP, 2 TLS), account (object, optional)",
                 "0 when a SIP account could take the fields (any other protocol: 0, nothing is read); error 2 "
                 "naming the field and why when it could not, as \"addAccount\" and \"apply\" refuse them. "
                 "Nothing is written or made: a form checks what it is about to save before it writes any of "
                 "it. Without an account the address is read as \"addAccount\" reads it; with one, the user "
                 "name as that account's \"apply\" would read its \"username\", and a transport not chosen is "
                 "the account's own \"transportType\". A transport chosen that a field contradicts "
                 "(\";transport=\", \"sips:\") is refused naming both (\"The server "
                 "\"example.org;transport=tls\" cannot be taken: it names TLS where the transport chosen is TCP: "
                 "an account runs on one transport\"). 3 for a transport outside -1 to 2 or a last argument "
                 "that is not an account"},
                {u"addAccountByProbe", "probe (object: a probe account), callback (object)",
                 "0 and the callback with (0, the new account); 3 for another object"},
                {u"addAccountByXML", "URL (string: http or https)",
                 "0 when the document's accounts were added, 1 when not; 3 for another URL"},
                {u"probeAccount",
                 "name (string), address (string), password (string), server (string), outbound proxy (string), "
                 "authentication user name (string)",
                 "0; the probes report through the \"probe-account\" callback, and the run ends once: one "
                 "\"success\" (the probe's \"type\" says the protocol that answered; the other probe stops) or "
                 "one \"failed\". 1 before the phone started. The SIP probe reads the address, server and proxy "
                 "as \"addAccount\" does: one that cannot be taken ends the run at once, \"failed\" with the "
                 "reason naming the field; a transport they name is the one it tries, alone. A SIP run whose "
                 "every attempt failed ends \"failed\" with the failure that says most: the server's answer "
                 "(\"Unauthorized\" for a refused password, a challenge it never stops making), else the first "
                 "one of the phone's own (\"TLS Handshake Failed\" for a refused certificate, a refused "
                 "connection), else \"Request timed out\" for a server that never answered; each attempt's REGISTER is "
                 "given up with the attempt, so nothing is sent after the end. The IAX2 probe runs "
                 "only for a server written as a host and port, without a SIP scheme or parameters"},
                {u"removeAccount", "account (object)",
                 "0; 3 for an object that is not an account. The account's calls end, also those in a conference "
                 "(\"hangup\" and \"removed\" follow for each)"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"Account",
               &AccountDescriptor,
               "An item of \"accounts\" (\"itemAt\", \"defaultAccount\", the \"addAccount\" callback), the "
               "\"account\" of a call, and the first argument of each \"account\" event. A SIP account's "
               "server (\"context\") and outbound proxy (\"host\") take a host (a name, an IPv4 address, an "
               "IPv6 one in brackets) with or without a port, with or without \"sip:\" or \"sips:\" in front, "
               "and \";transport=udp\", \"tcp\" or \"tls\" (any letter case) and \";lr\" behind: "
               "\"sip:example.org:5060\", \"sips:example.org\", \"example.org:5061;transport=TLS\". Its user "
               "name (\"username\", the \"address\" of \"addAccount\") is a user name as written, or a SIP "
               "or SIPS address, \"sip:alice@example.org\" (the user alice; its host is the server when none is "
               "given). Each may also be written in angle brackets after a display name, as a provider's page "
               "or a header shows it: \"Alice <sip:alice@example.org>\", \"<sip:proxy.example.org;lr>\" (the "
               "address inside is read; the display name is not kept). The account's domain, at which its "
               "contacts, watchers and calls are compared, is the host and port the fields name, never the "
               "scheme or parameters written with them. \"sips:\" and \"transport=tls\" make the account TLS, as a "
               "\"transportType\" of 2 "
               "does, \"transport=tcp\" TCP, \"transport=udp\" UDP; a TLS \"transportType\" is left only by "
               "setting it. Refused, naming the field: another scheme, a scheme written twice, a user or password "
               "where none goes, a port outside 1 to 65535, another parameter, \"sips:\" with "
               "\"transport=udp\", fields naming different transports, a \"<\" not closed or a \">\" closing "
               "none, and anything after the \">\".",
               {{u"codecs", "Codecs"},
                {u"optionsSTUN", "STUN options"},
                {u"optionsZRTP", "ZRTP options"},
                {u"customRingToneError", "Detailed error"}},
               {{u"createCall", "number (string, not empty), video (boolean), user data (any), callback (object)",
                 "0 and the callback with (0, the call); 1 and (1) when no call could be made; 3 for an empty "
                 "number, without a callback; the white space around the number and a SIP address's password "
                 "are not dialled. The call's "
                 "\"contact\" is one named by the number until the number's lookup, which starts at once, finds a "
                 "stored one (\"replaced_contact\"). Placed beside the call or conference in talk, it is held "
                 "once answered, as the root's"},
                {u"createCallUsingContact",
                 "contact (object), number (string, not empty), video (boolean), user data (any), callback (object)",
                 "0 and the callback with (0, the call, which carries the contact); 1 and (1) when no call "
                 "could be made; 3 for an empty number or when the first argument is not a contact, without a "
                 "callback"},
                {u"checkVoiceMail", "user data (any), callback (object)",
                 "0 and the callback with (0, the call to the voice mail); 1 and (1) when none was made"},
                {u"apply", "",
                 "empty. Hands the changed settings to the engine; an account added through the API gets its engine "
                 "user here and registers. A SIP account's \"username\", \"context\" and \"host\" (with "
                 "\"useOutboundProxy\") are read first: the transport they name becomes \"transportType\"; one "
                 "that cannot be taken, or an empty \"context\" beside a user name that names no host, is error "
                 "2 naming the field (\"user name\", \"server\", \"outbound proxy\") and why, and nothing "
                 "changes: \"protocolType\", \"username\", \"context\", \"host\", \"useOutboundProxy\", "
                 "\"transportType\", \"password\", \"useAuthenticationUsername\", \"authenticationUsername\", "
                 "\"callerIDName\" and \"callerIDPhone\" read again what the account last took (loaded, added "
                 "or applied), which a save writes; an engine user the account has keeps its "
                 "former settings, one without reads not registered, the reason in its error record (layer 16, "
                 "layerCode 3) and its \"reg_state\""},
                {u"register", "",
                 "0 when a registration was started, 1 when not: an account added through the API that was never "
                 "applied has no engine user yet and answers 1, sending nothing"},
                {u"unregister", "", "0 when the binding is being removed, 1 when not; the account stays unregistered"},
                {u"cancel", "", "0. Stops a registration under way"},
                {u"isContactAssigned", "",
                 "0 when the search started: the \"account\" callback then answers with \"contact_exists_true\" or "
                 "\"contact_exists_false\"; 1 without an enabled local contact service"},
                {u"startCallRateRetrival", "number (string)", "1 (not started through the API)"},
                {u"sendCallQualityRating", "call id (string), rating (string)", "1 (not sent through the API)"},
                {u"updateNewCount", "", "0 when the history was asked, 1 when not"},
                {u"deleteHistory", "", "0 when the history was deleted, 1 when not"},
                {u"historyChangeStatus", "status (integer)", "0 when changed, 1 when not"},
                {u"httpPhoneControlAnswer", "", "0"},
                {u"httpPhoneControlHangup", "", "0"}}});
  c.back().types = {{u"ident", "string"},
                    {u"protocolType", kEnum},
                    {u"protocolTypeName", "string"},
                    {u"state", kEnum},
                    {u"DTMFMode", kEnum},
                    {u"MWISubscriptionMode", kEnum},
                    {u"customCertificateUsage", kEnum},
                    {u"keepAliveMode", kEnum},
                    {u"registrationExpiryMode", kEnum},
                    {u"rejectCallOnTimeoutMode", kEnum},
                    {u"remoteCallsPickupMode", kEnum},
                    {u"rtpCollisionResolution", kEnum},
                    {u"rtpProfileType", kEnum},
                    {u"srtpType", kEnum},
                    {u"subscriptionExpiryMode", kEnum},
                    {u"transportType", kEnum}};
  c.back().callbacks = {u"account"};
  c.push_back({"Profile",
               &Descriptor<CProfile, GetProfileClass>,
               "The root object's \"optionsProfile\": the user's online state over all accounts.",
               {},
               {}});
  c.back().types = {{u"state", kEnum}};
  c.back().callbacks = {u"profile"};
  c.push_back({"Probe account",
               &Descriptor<CProbeAccount, GetProbeAccountClass>,
               "The argument of the \"probe-account\" events that \"probeAccount\" starts.",
               {},
               {}});
  c.back().types = {{u"name", "string"}, {u"type", kEnum}};
  c.back().callbacks = {u"probe-account"};
  c.push_back({"Calls",
               &Descriptor<CCalls, GetCallsClass>,
               "The root object's \"calls\": the calls in progress.",
               {},
               {{u"itemAt", kItemCallback, "0 and the callback with (0, the call); 12 and (12) out of range"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"Call",
               &Descriptor<CCall, GetCallClass>,
               "The \"createCall\" callback's second argument, an item of \"calls\", \"activeCall\", and the first "
               "argument of each \"call\" event. A \"hold\", \"unhold\" or video switch asked while the call's "
               "re-INVITE is out goes to the peer once that one is answered.",
               {{u"account", "Account"},
                {u"audioChannel", "Call channel"},
                {u"videoChannel", "Call channel"},
                {u"transferCall", "Call"},
                {u"zrtp", "ZRTP call result"}},
               {{u"hold", "",
                 "0 when asked of the engine, 1 when not (also once the call has ended); error 2 with the reason "
                 "for a call on hold already (\"The call is already on hold\"), one whose hold is asked already "
                 "(\"The call's hold is asked already: it waits for the other party's answer\"), one being "
                 "transferred, and one the engine cannot hold (an incoming call not yet answered: \"The call is "
                 "not answered yet: it can be held once it is\"; else \"The call cannot be held in its present "
                 "state\"). The call reads \"isHold\" true, and \"hold\" is told, once the other party takes "
                 "the hold; its media flow until then. A call still ringing out sends its hold once answered and "
                 "is told then; nothing is told before. A re-INVITE the other party answers 491 goes again after "
                 "its random wait (RFC 3261 section 14.1), three times at most. A hold the other party refuses (a final "
                 "failure, a challenge that cannot be answered, a 491 after those retries, a 2xx without the answer to its "
                 "offer) is told as \"unhold\" "
                 "with the error \"The other party refused the hold\", the call not held and its media flowing; "
                 "one that times out (408) or meets a dialog the other party no longer has (481) ends the call "
                 "(RFC 3261 section 14.1), a 481 that crosses the other party's BYE as that party's hang-up. A call "
                 "whose hold is refused stays or becomes the active call only while no other call (or conference) "
                 "is active, being answered or ringing out, so a call answered or placed meanwhile is the active "
                 "one once it connects, not held for it, whether it connects before the refusal or after"},
                {u"unhold", "",
                 "0 when asked of the engine, 1 when not (also once the call has ended); error 2 with the reason "
                 "for a call not on hold (\"The call is not on hold\", or held by the other party) and for one "
                 "whose transfer's REFER has gone out (the transferee may be calling the target: \"The call is "
                 "being transferred: ...\"; the transfer's outcome follows as \"transfer_success\", the call "
                 "ending, or \"transfer_failed\", the call resumed). While a transfer waits only for its hold, "
                 "before its REFER, it takes the call back: \"transfer_failed\" (\"Transfer cancelled: the call "
                 "was taken back\"), then \"unhold\". Asked while the call's hold waits for the other party, it "
                 "takes the hold back: 0, and nothing is told (the call was never held). Told as \"unhold\" at "
                 "once, its media resuming; a resume the other party refuses (as a hold is refused) is told "
                 "undone as \"hold\" with the error \"The other party refused the resume\", the call held "
                 "still; one that times out or meets 481 ends the call, as a hold does"},
                {u"muteInput", "", "0 or 1"},
                {u"unmuteInput", "", "0 or 1"},
                {u"muteOutput", "", "0 or 1"},
                {u"unmuteOutput", "", "0 or 1"},
                {u"hangup", "", "0 when the call is being ended, 1 when not; \"hangup\" and \"removed\" events follow"},
                {u"accept", "video (boolean)", "0 when the engine answers the call, 1 when not"},
                {u"ignore", "", "0 or 1"},
                {u"ringing", "", "0 or 1"},
                {u"record", "on (boolean)",
                 "0 or 1; a file that cannot be made or written is \"recording_failed\" with the reason; "
                 "false answers 1 when no recording is on (a failure ended it)"},
                {u"updateRecordingFilename", "", "0 or 1"},
                {u"forward", "number (string)", "0 or 1"},
                {u"transferAttended", "other call (object)", "0 or 1; 3 for an object that is not a call"},
                {u"transferBlind", "number (string)",
                 "0 or 1; 1 at once, nothing held, for an empty or blank number; the white space around it and a "
                 "SIP address's password are not part of the target"},
                {u"sendTone", "tone (integer: 0-9 the digits, 10 *, 11 #, 12-15 A-D, 16 backspace to KPML subscribers)", "0 or 1"},
                {u"enableVideoOutgoing", "on (boolean)", "0 or 1"},
                {u"enableVideoIncoming", "on (boolean)", "0 or 1"}}});
  c.back().types = {{u"ident", "string"},
                    {u"name", "string"},
                    {u"phone", "string"},
                    {u"dnid", "string"},
                    {u"durationText", "string"},
                    {u"durationSeconds", "integer"},
                    {u"origin", kEnum},
                    {u"state", kEnum},
                    {u"terminationOrigin", kEnum},
                    {u"isRinging", "boolean"},
                    {u"isIncoming", "boolean"},
                    {u"isOutgoing", "boolean"},
                    {u"isEarlyMedia", "boolean"},
                    {u"isEstablished", "boolean"},
                    {u"isDisconnected", "boolean"},
                    {u"isRejected", "boolean"},
                    {u"isHangup", "boolean"},
                    {u"isVideoIncoming", "boolean"},
                    {u"isVideoOutgoing", "boolean"},
                    {u"contact", "object: the call's contact (0 while none is bound)"},
                    {u"historyIdent",
                     "string: the \"ident\" of the History detail of the call's own history row, by which a "
                     "listed row is told to be this call's; empty while the call has no stored row"},
                    {u"recordingFilename", "string"},
                    {u"transferExtension", "string"}};
  c.back().callbacks = {u"call", u"video-stream"};
  c.push_back(
      {"Contact",
       &Descriptor<CContact, GetContactClass>,
       "A call's \"contact\", and the first argument of each \"contact\" event. The name and information "
       "fields read the stored record; a set is kept until \"apply\" or \"applyImmediately\" stores it.",
       {{u"phones", "Contact phones"},
        {u"groups", "Contact groups"},
        {u"addresses", "Contact addresses"},
        {u"avatars", "Contact avatars"}},
       {{u"apply", "", "0 when stored (\"saved\"); 1 when not (\"save_failed\")"},
        {u"applyImmediately", "resubscribe (boolean), notify (boolean)",
         "0 when stored; 1 when not; 2 with fewer arguments, 3 with another type"},
        {u"remove", "delete history (boolean)", "0 when the record was deleted, 1 when not"},
        {u"copy", "contact service (object)",
         "0 when the service stored a copy (its \"saved\" event follows); 1 when not; 3 for an object that is no "
         "contact service"},
        {u"updateNewCount", "", "0 when the count started; 1 for a contact of no contact service"},
        {u"deleteHistory", "",
         "0 when the contact's history rows were deleted; 1 when not (a contact without a record)"},
        {u"historyChangeStatus", "status (integer)",
         "0 when the contact's history rows took the status; 1 when not"}}});
  c.back().types = {{u"ident", "string: hexadecimal of the service ident, a space and the key"},
                    {u"name", "string"},
                    {u"nameDisplay", "string"},
                    {u"nameFirst", "string"},
                    {u"nameLast", "string"},
                    {u"nameMiddle", "string"},
                    {u"company", "string"},
                    {u"position", "string"},
                    {u"profession", "string"},
                    {u"contactService",
                     "object: the contact service that stores the contact; empty for a contact no "
                     "service stores (a call's own contact)"},
                    {u"remoteCallsState", "integer (0 while \"blf\" is off)"},
                    {u"state", "integer: presence (0 while \"presence\" is off)"},
                    {u"selected", "boolean"},
                    {u"historyNewCount", "integer (-1 until counted)"},
                    {u"hidden", "boolean"},
                    {u"favourite", "boolean, or the empty string without a name record"},
                    {u"nameTitle", "integer, or the empty string without a name record"},
                    {u"gender", "integer, or the empty string without an information record"}};
  c.back().callbacks = {u"contact"};
  static const char kStored[] = "Reads and writes the contact's record; stored when the contact is applied.";
  AddContactServiceClasses(c);
  AddHistoryClasses(c);
  c.push_back({"Contact addresses",
               &Descriptor<CContactAddresses, GetContactAddressesClass>,
               "A contact's \"addresses\".",
               {},
               {{u"itemAt", kItemCallback, "0 and the callback with (0, the address); 12 and (12) out of range"},
                {u"addContactAddress", "callback (object)",
                 "0 and the callback with (0, the new address); 1 and (1) when the record takes none"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"Contact address",
               &Descriptor<CContactAddress, GetContactAddressClass>,
               kStored,
               {},
               {{u"remove", "", "0; 1 when the store refused"}}});
  c.back().types = {{u"type", "integer"}, {u"zip", "string"},    {u"city", "string"},
                    {u"state", "string"}, {u"street", "string"}, {u"country", "string"}};
  c.push_back({"Contact avatars",
               &Descriptor<CContactAvatars, GetContactAvatarsClass>,
               "A contact's \"avatars\".",
               {},
               {{u"itemAt", kItemCallback, "0 and the callback with (0, the avatar); 12 and (12) out of range"},
                {u"addContactAvatar", "callback (object)",
                 "0 and the callback with (0, the new avatar); 1 and (1) when the record takes none"},
                {u"itemByCustomType", "custom type (string), callback (object)",
                 "0 and the callback with (0, the first avatar of that custom type); 12 and (3) when none"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"Contact avatar",
               &Descriptor<CContactAvatar, GetContactAvatarClass>,
               kStored,
               {},
               {{u"remove", "", "0; 1 when the store refused"}}});
  c.back().types = {{u"url", "string"}, {u"mime", "string"}, {u"data", "string"}, {u"customType", "string"}};
  c.push_back({"Contact groups",
               &Descriptor<CContactGroups, GetContactGroupsClass>,
               "A contact's \"groups\".",
               {},
               {{u"itemAt", kItemCallback, "0 and the callback with (0, the group); 12 and (12) out of range"},
                {u"addContactGroup", "callback (object)",
                 "0 and the callback with (0, the new group); 1 and (1) when the record takes none"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"Contact group",
               &Descriptor<CContactGroup, GetContactGroupClass>,
               kStored,
               {},
               {{u"remove", "", "0; 1 when the store refused"}}});
  c.back().types = {{u"name", "string"}};
  c.push_back({"Contact phones",
               &Descriptor<CContactPhones, GetContactPhonesClass>,
               "A contact's \"phones\".",
               {},
               {{u"itemAt", kItemCallback, "0 and the callback with (0, the phone); 12 and (12) out of range"},
                {u"addContactPhone", "type (integer), callback (object)",
                 "0 and the callback with (0, the new phone); 1 and (1) when the record takes none"},
                {u"getDefaultPhone", "action (integer: 1 dial, 2 chat), callback (object)",
                 "0 and the callback with (0, the phone); 1 and (1) when none fits"},
                {u"setDefaultPhone", "action (integer), phone (object)",
                 "0; 1 when the store refused; 3 for an object that is not a contact phone"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back(
      {"Contact phone",
       &Descriptor<CContactPhone, GetContactPhoneClass>,
       "An item of a contact's \"phones\", and the second argument of the \"contact\" events about one "
       "phone. A set is kept until the contact is applied.",
       {},
       {{u"release", "", "0"},
        {u"remove", "", "0; the phone goes when the contact is applied"},
        {u"sendMessage", "text (string)",
         "0 when the message went out through the phone's subscription; 1 without one (the phone is not watched "
         "through a registered account) or while the account's registration has failed (its server unreachable, "
         "or refusing it: a 403, a 404, a 5xx, credentials refused a second time). A message answered 1 failed at "
         "once and is kept so: its history row reads it failed and its \"outgoing_message\" comes (state 2), "
         "with the reason \"not sent: the account is not registered\", \"not sent: the phone is not watched "
         "through a registered account\" when it has no account, or \"Unable to send message\" when the engine "
         "refused it otherwise. The message is this phone's contact's: its history row and its "
         "\"outgoing_message\""},
        {u"sendSMSMessage", "text (string)",
         "0 when the SMS went out through the phone's subscription; 1 without one or while the feature \"sms\" is "
         "off"},
        {u"sendTypingNotification", "composing (boolean)",
         "0 when the state went out through the phone's subscription; 1 without one"},
        {u"createCall", "video (boolean), user data (any), callback (object)",
         "0 and the callback with (0, the call); 1 and (1) when no call was made, and at once when the "
         "phone cannot be dialled (\"canDial\" false: a mail address, a number not saved yet). A SIP address "
         "of the dial account's domain is dialled as its user there, one of another domain as written"},
        {u"sendFile", "path (string)", "1: not supported"},
        {u"resolveAccountID", "", "the dial account's identifier (string; empty when none is mapped)"},
        {u"resolveAccount", "callback (object)", "0 and the callback with (0, the account); 1 and (1)"},
        {u"resolvePresenceAccountID", "", "the presence account's identifier (string)"},
        {u"resolvePresenceAccount", "callback (object)", "0 and the callback with (0, the account); 1 and (1)"},
        {u"getDefault", "action (integer)", "true when the phone is the contact's default for it"},
        {u"setDefault", "action (integer), on (boolean)", "empty"},
        {u"getRemoteCall", "index (integer), callback (object)",
         "0 and the callback with (0, the remote call); 1 and (1) without a subscription; 12 and (12) out of range"}}});
  c.back().types = {{u"type", "integer"},
                    {u"customType", "string"},
                    {u"phone",
                     "string: written without the white space around it, so that calls and texts reach the number, "
                     "and without the password of the address in any form it is written (\"sip:zed:secret@host\" "
                     "is stored and reads \"sip:zed@host\", \"zed:secret@host\" \"zed@host\", \"Zed "
                     "<SIP:zed:pw@host>\" \"Zed <SIP:zed@host>\"), which no request, history row or log line then "
                     "carries; a start rewrites a phone an earlier run stored with one"},
                    {u"normalizedPhone",
                     "string: the number as the phone files it (E.164 when valid for the region; the user of a sip: "
                     "address at the account's domain, with any port or parameters; \"sip:user@host\" for one at "
                     "another domain; without a tel: scheme and without spaces), the history's \"phone\" of its "
                     "texts"},
                    {u"accountMappingType", "integer: the mapping in effect (read, never written back)"},
                    {u"accountID", "string"},
                    {u"presenceAccountMappingType", "integer: the mapping in effect"},
                    {u"presenceAccountID", "string"},
                    {u"priority", "integer"},
                    {u"state", "integer: presence"},
                    {u"canDial", "boolean"},
                    {u"canChat", "boolean"},
                    {u"remoteCallCount", "integer"}};
  c.push_back({"Text message",
               &Descriptor<CTextMessage, GetTextMessageClass>,
               "The fourth argument of the \"contact\" events \"incoming_message\" and \"outgoing_message\". "
               "A client that takes the event holds the message until it calls \"release\" or its connection "
               "ends (closed by the client, or by the phone for a callback left unanswered); once every client "
               "that took it has gone without one, the phone lets the message go. When no client takes it (none "
               "has a \"contact\" callback), no client holds it. A held message counts toward the client's "
               "\"max_held_objects\"; a client at that bound holds it only while the callback runs.",
               {{u"error", "Detailed error"}},
               {{u"release", "",
                 "empty. Gives up this client's hold of the oldest event that handed it over, once; another "
                 "client that took the same event still holds it"}}});
  c.back().types = {{u"ident", "string"}, {u"text", "string"}, {u"state", "integer: 0 pending, 1 done, 2 failed"}};
  c.push_back({"ZRTP call result",
               &Descriptor<CZRTPCallSuccess, GetZRTPCallSuccessClass>,
               "A call's \"zrtp\" once its ZRTP exchange succeeded (empty before), replaced at each later "
               "exchange; announced by the \"call\" event \"zrtp_success\".",
               {},
               {{u"confirmSAS", "confirmed (boolean: true confirms the SAS, false rejects it)",
                 "0 when the engine took the verdict; 1 when it refused, the call has ended or a later exchange "
                 "replaced this result; 2 or 3 for a wrong argument list"}}});
  c.back().types = {
      {u"SASEncoding", kEnum}, {u"hash", kEnum}, {u"cipher", kEnum}, {u"authTag", kEnum}, {u"keyAgreement", kEnum}};
  c.push_back({"Call channel",
               &Descriptor<CCallChannel, GetCallChannelClass>,
               "A call's \"audioChannel\" and \"videoChannel\".",
               {{u"networkStat", "Call network statistics"}},
               {}});
  c.back().types = {{u"localCodecID", "integer"},
                    {u"localCodecName", "string"},
                    {u"remoteCodecID", "integer"},
                    {u"remoteCodecName", "string"},
                    {u"securityLevel", "integer"}};
  c.push_back({"Call network statistics",
               &Descriptor<CCallNetStat, GetCallNetStatClass>,
               "A call channel's network statistics.",
               {},
               {}});
  c.back().types = {{u"qualityLevel", "integer"}};
  c.push_back({"Conferences",
               &Descriptor<CConferences, GetConferencesClass>,
               "The root object's \"conferences\". A conference whose calls have all ended stays listed until "
               "\"removeConference\" drops it; it holds no call, so the user's presence goes back from \"On the "
               "phone\" once no other call is up.",
               {},
               {{u"itemAt", kItemCallback,
                 "0 and the callback with (0, the conference); 12 and (12) out of range"},
                {u"addConference", "start held (boolean), callback (object)",
                 "0 and the callback with (0, the new conference)"},
                {u"removeConference", "conference (object)",
                 "0; empty when it was not listed; 3 for an object that is not a conference"},
                {u"isInConference", "call (object), callback (object)",
                 "0 and the callback with (0, the conference); 1 and (1) when in none; 3 for no call"}}});
  c.back().types = {{u"count", "integer"}};
  c.back().callbacks = {u"conference"};
  c.push_back({"Conference",
               &Descriptor<CConference, GetConferenceClass>,
               "An item of \"conferences\", \"activeConference\", and the first argument of each \"conference\" "
               "event. A conference in talk that a call joins (\"addConference\" and \"addCall\", as the window's "
               "\"Merge\") is the active one, told \"active_conference\", and the call in talk beside it is held for "
               "it; a call answered beside it is held for it, as one answered beside the active call is, and "
               "auto-answer leaves a call ringing beside it: \"hold\" it first to talk on the call answered.",
               {{u"calls", "Calls"}},
               {{u"addCall", "call (object)",
                 "0; empty when refused (a call already in a conference, or the engine's refusal). A conference "
                 "held at its members' peers (its \"hold\") is resumed with the call that joins it, as its "
                 "\"unhold\" resumes it, every member talking with it; one the engine cannot resume refuses the "
                 "call. One added held, whose members were never held, stays held"},
                {u"removeCall", "call (object)", "0; empty for a call that is not a member"},
                {u"hold", "",
                 "0 (read \"isHold\"); the person leaves the mix and every member is held at its peer, each told "
                 "\"hold\" once its peer takes it; the conference is no longer the active one"},
                {u"unhold", "",
                 "0 (read \"isHold\"); the conference is the active one, the call in talk held for it, and every "
                 "held member resumed at its peer"},
                {u"mute", "", "0, or 1 when the engine refused"},
                {u"unmute", "", "0, or 1 when the engine refused"},
                {u"muteCall", "call (object)", "0; empty for a non-member or the engine's refusal"},
                {u"unmuteCall", "call (object)", "0; empty for a non-member or the engine's refusal"},
                {u"isInConference", "call (object)", "true when the call is a member"}}});
  c.back().types = {{u"ident", "string"}, {u"isHold", "boolean"}, {u"isMuted", "boolean"}};
  c.push_back({"Remote call",
               &Descriptor<CRemoteCall, GetRemoteCallClass>,
               "The third argument of each \"remote-call\" event: a dialog of an address a contact subscription "
               "watches. Every property is read-only.",
               {{u"account", "Account"}},
               {{u"takeCall", "user data (any), callback (object)",
                 "0 and the callback with (0, the new call); 1 and (1) when no call resulted (pickup "
                 "disabled, the engine refused the dialog, the subscription is gone)"}}});
  c.back().types = {{u"state", "integer: 0 not available, 1 established, 2 ringing"},
                    {u"direction", "integer: 0 initiator, 1 recipient, 2 not stated"},
                    {u"canTakeCall", "boolean"},
                    {u"contact", "object: the far party's contact, none while it has none"},
                    {u"localParticipantPeerName", "string"},
                    {u"localParticipantPeerNumber", "string"},
                    {u"remoteParticipantPeerName", "string"},
                    {u"remoteParticipantPeerNumber", "string"}};
  c.push_back({"Audio devices",
               &Descriptor<CAudioDevices, GetAudioDevicesClass>,
               "The audio options' \"devices\": the engine's sound devices now.",
               {},
               {{u"itemAt", kItemCallback,
                 "0 and the callback with (0, a new description of the device); 12 and (12) out of range"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"Audio device",
               &Descriptor<CAudioDevice, GetAudioDeviceClass>,
               "The \"itemAt\" callback's second argument of the audio devices (pin it through \"activeObjects\" "
               "to read it later).",
               {},
               {}});
  c.back().types = {{u"name", "string"}, {u"type", "integer: 0 input, 1 output, 2 both, -1 neither"}};
  c.push_back({"Audio players",
               &Descriptor<CAudioPlayers, GetAudioPlayersClass>,
               "The root object's \"audioPlayers\".",
               {},
               {{u"itemAt", kItemCallback, "0 and the callback with (0, the player); 12 and (12) out of range"},
                {u"addPlayer", "",
                 "0; the new player is the last item, kept for this connection until \"removePlayer\" or its end; "
                 "error 6 at the connection's bound"},
                {u"removePlayer", "player (object)", "0; 3 for an object that is not a player"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"Audio player",
               &Descriptor<CAudioPlayer, GetAudioPlayerClass>,
               "An item of \"audioPlayers\", and the second argument of each \"audio-player\" event.",
               {},
               {{u"playSound", "device (string), sound (string: empty for the test tone)",
                 "0; 1 for a sound other than the test tone"},
                {u"recordSound", "device (string), length (integer: milliseconds)",
                 "0; 1 when the engine refused the recording or its start"},
                {u"playRecording", "device (string)", "0; 1 without a recording"},
                {u"stop", "", "empty. Ends tone and recording and selects the configured devices again"}}});
  c.back().callbacks = {u"audio-player"};
  c.push_back({"Detailed error",
               &Descriptor<CDetailedError, GetDetailedErrorClass>,
               "The last argument of the \"account\" and \"call\" events, and the \"error\" of a call. A "
               "\"call\" event that carries an error (\"hangup\" with why the call ended, \"transfer_failed\", "
               "\"zrtp_failed\" and any other whose record is not clear) hands a copy "
               "of its own, taken at the event: it stays readable after the callback has been answered, until "
               "the client calls \"release\" or 64 later such copies have been handed out. A \"call\" event "
               "without an error hands the call's own record, clear at the event.",
               {},
               {{u"release", "", "empty. Gives up the copy a \"call\" event handed over; nothing for any other record"}}});
  c.back().types = {{u"isError", "boolean"}, {u"layer", kEnum}, {u"layerCode", "integer"}, {u"protocol", kEnum}};
  c.push_back({"Countries",
               &Descriptor<CCountryList, GetCountryListClass>,
               "The root object's \"countries\".",
               {},
               {{u"itemAt", kItemCallback,
                 "0 and the callback with (0, name, two-letter code); 12 and the callback with (3) out "
                 "of range"}}});
  c.push_back({"Active objects",
               &Descriptor<CAPIActiveObjects, GetAPIActiveObjectsClass>,
               "The root object's \"activeObjects\": objects a client keeps alive for itself.",
               {},
               {{u"addObject", "object (object)",
                 "0; 3 for an object that cannot be held; error 6 at the connection's bound. Held until "
                 "\"removeObject\" or the connection's end"},
                {u"removeObject", "object (object)", "0; 1 when it was not held; 3 for another value"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"Feature permissions",
               &Descriptor<CFeaturePermissionsManager, GetFeaturePermissionsManagerClass>,
               "The root object's \"permissionManager\".",
               {},
               {{u"check", "feature name (string)", "true when the feature is enabled"},
                {u"find", "feature name (string), callback (object)",
                 "0 and the callback with (0, the feature); 1 and (1) when there is none"},
                {u"saveToFile", "path (string)", "0 when written, 1 when not"}}});
  c.push_back({"Feature permission",
               &Descriptor<CFeaturePermission, GetFeaturePermissionClass>,
               "The \"find\" callback's second argument.",
               {{u"parent", "Feature permission"}},
               {}});
  c.back().types = {{u"available", "boolean"}};
  c.push_back({"TLS errors",
               &Descriptor<CTLSErrors, GetTLSErrorsClass>,
               "The root object's \"tlsErrors\": certificates the phone met and did not trust.",
               {},
               {{u"itemAt", kItemCallback, "0 and the callback with (0, the error); 12 and (12) out of range"},
                {u"remove", "error (object)", "0; 3 for an object that is not a TLS error"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"TLS error",
               &Descriptor<CTLSError, GetTLSErrorClass>,
               "An item of \"tlsErrors\", and the argument of the \"certificate\" events. \"errorMask\" holds "
               "every problem found that no earlier acceptance covers (an untrusted issuer, a date it is not "
               "valid at and a wrong name all, 1 + 4 + 32; a certificate whose issuer was accepted before, met "
               "at a host it does not name, 32 alone), \"expectedName\" the name the connection wanted and "
               "\"actualNameList\" the names the certificate holds (subjectAltName entries, else the subject's "
               "common name).",
               {},
               {{u"addCertificate", "",
                 "1 when the certificate is trusted from now on for what its errorMask names (a wrong name, 32, "
                 "only at its expectedName: the same certificate met at another host is asked about again; a "
                 "problem found later, such as its date once it has run out, is asked about too), 0 when not. An "
                 "account whose registration the certificate stopped then registers again by itself; a call or "
                 "text it stopped is the client's to place again"},
                {u"rejectCertificate", "", "1 when the certificate is refused from now on, 0 when not"}}});
  c.back().types = {{u"errorMask", "integer"},     {u"subject", "string"},          {u"issuer", "string"},
                    {u"notBefore", "string"},      {u"notAfter", "string"},         {u"expectedName", "string"},
                    {u"actualNameList", "string"}, {u"certificate", "string (PEM)"}};
  c.back().callbacks = {u"certificate"};
  c.push_back(
      {"Codecs",
       &Descriptor<CCodecs, GetCodecsClass>,
       "The root object's \"optionsCodecsGlobal\", an account's \"codecs\" and the accounts' "
       "\"newAccountCodecs\".",
       {},
       {{u"itemAt", kItemCallback, "0 and the callback with (0, the codec); 12 and (12) out of range"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"Codec", &Descriptor<CCodec, GetCodecClass>,
               "An item of a codec list. \"selected\" cannot be set true for a codec the engine cannot use here "
               "(not built into it, or its library cannot be opened): \"set\" answers error 5 with the reason "
               "as its \"data\", the log says the same, and the codec stays unselected. Nor can an account's "
               "last selected codec be set false (an empty list would make its calls offer the global list): "
               "\"data\" says the account needs at least one codec. An account's list reads back what its "
               "calls offer after the account's next \"apply\".",
               {},
               {}});
  c.back().types = {{u"available", "boolean"},
                    {u"hasAudio", "boolean"},
                    {u"hasVideo", "boolean"},
                    {u"hasVBR", "boolean"},
                    {u"hasDTX", "boolean"}};
  c.push_back(
      {"ZRTP options",
       &Descriptor<CZRTPOptions, GetZRTPOptionsClass>,
       "An account's \"optionsZRTP\". \"enable\" and the lists reach the engine with the account's "
       "\"apply\".",
       {{u"hashAlgorithms", "ZRTP hash algorithms"},
        {u"cipherAlgorithms", "ZRTP cipher algorithms"},
        {u"authTags", "ZRTP auth tags"},
        {u"keyAgreementMethods", "ZRTP key agreement methods"},
        {u"SASEncodings", "ZRTP SAS encodings"}},
       {{u"apply", "", "empty. Reloads the engine-wide ZID cache; the rest goes with the account's \"apply\""}}});
  AddZRTPList(c, "ZRTP hash algorithms", &Descriptor<CZRTPHashAlgorithms, GetZRTPHashAlgorithmsClass>,
              "The ZRTP options' \"hashAlgorithms\": one entry per algorithm, in the order of the last apply.",
              "ZRTP hash algorithm", &Descriptor<CZRTPHashAlgorithm, GetZRTPHashAlgorithmClass>,
              "An item of \"hashAlgorithms\"; the lowest \"priority\" is preferred.");
  AddZRTPList(c, "ZRTP cipher algorithms", &Descriptor<CZRTPCipherAlgorithms, GetZRTPCipherAlgorithmsClass>,
              "The ZRTP options' \"cipherAlgorithms\": one entry per algorithm, in the order of the last apply.",
              "ZRTP cipher algorithm", &Descriptor<CZRTPCipherAlgorithm, GetZRTPCipherAlgorithmClass>,
              "An item of \"cipherAlgorithms\"; the lowest \"priority\" is preferred.");
  AddZRTPList(c, "ZRTP auth tags", &Descriptor<CZRTPAuthTags, GetZRTPAuthTagsClass>,
              "The ZRTP options' \"authTags\": one entry per algorithm, in the order of the last apply.",
              "ZRTP auth tag", &Descriptor<CZRTPAuthTag, GetZRTPAuthTagClass>,
              "An item of \"authTags\"; the lowest \"priority\" is preferred.");
  AddZRTPList(c, "ZRTP key agreement methods", &Descriptor<CZRTPKeyAgreementMethods, GetZRTPKeyAgreementMethodsClass>,
              "The ZRTP options' \"keyAgreementMethods\": one entry per algorithm, in the order of the last apply.",
              "ZRTP key agreement method", &Descriptor<CZRTPKeyAgreementMethod, GetZRTPKeyAgreementMethodClass>,
              "An item of \"keyAgreementMethods\"; the lowest \"priority\" is preferred.");
  AddZRTPList(c, "ZRTP SAS encodings", &Descriptor<CZRTPSASEncodings, GetZRTPSASEncodingsClass>,
              "The ZRTP options' \"SASEncodings\": one entry per algorithm, in the order of the last apply.",
              "ZRTP SAS encoding", &Descriptor<CZRTPSASEncoding, GetZRTPSASEncodingClass>,
              "An item of \"SASEncodings\"; the lowest \"priority\" is preferred.");

  c.push_back({"Usage analytics",
               &Descriptor<CGoogleAnalytics, GetGoogleAnalyticsClass>,
               "The root object's \"googleAnalytics\": off at every start; hits go out over https in batches of "
               "\"queueCount\" when the feature \"google_analytics\" is enabled.",
               {},
               {{u"apply", "", "empty"},
                {u"flushData", "", "0 when the queue was handed on (or dropped: feature off); 1 while not enabled"},
                {u"pageViewHit", "page (string), title (string)", "0 queued; 1 while not enabled"},
                {u"screenViewHit", "screen name (string)", "0 queued; 1 while not enabled"},
                {u"eventHit", "category, action, label (strings), value (integer: 0 to 4294967295)",
                 "0 queued; 1 while not enabled"},
                {u"timingHit", "category, variable, label (strings), time (integer: milliseconds, 0 to 9223372036854775807)",
                 "0 queued; 1 while not enabled"}}});
  c.push_back({"Update",
               &Descriptor<CUpdate, GetUpdateClass>,
               "The root object's \"updateApplication\": the last update check's reply. Results come as "
               "\"phone\" events.",
               {{u"downloadURLList", "Update download URLs"}, {u"changelogList", "Update change log"}},
               {{u"checkForUpdates", "", "0 when the check started (\"update_check\" follows), 1 when not"},
                {u"downloadUpdates", "URL (string, https)",
                 "0 when the download started (\"update_download\" follows); 11 while one runs; 1 for another "
                 "scheme or when it could not start"},
                {u"cancelDownload", "", "empty; the running download sends nothing more"},
                {u"beginInstall", "path (string)",
                 "empty. Opens the package's content only when the build's certificate signed it, then "
                 "\"shutdown\""}}});
  c.push_back({"Update download URLs",
               &Descriptor<CUpdate::CDownloadURLs, GetUpdateDownloadURLsClass>,
               "The update's \"downloadURLList\".",
               {},
               {{u"itemAt", kItemCallback, "0 and the callback with (0, the URL); 12 and (12) out of range"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"Update download URL", &Descriptor<CUpdate::CDownloadURL, GetUpdateDownloadURLClass>,
               "An item of \"downloadURLList\".", {}, {}});
  c.back().types = {{u"installerType", kEnum}};
  c.push_back({"Update change log",
               &Descriptor<CUpdate::CChangelogs, GetUpdateChangelogsClass>,
               "The update's \"changelogList\".",
               {},
               {{u"itemAt", kItemCallback, "0 and the callback with (0, the entry); 12 and (12) out of range"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"Update change log entry", &Descriptor<CUpdate::CChangelog, GetUpdateChangelogClass>,
               "An item of \"changelogList\".", {}, {}});

  c.push_back(OptionGroup("General options", &Descriptor<CGeneralOptions, GetGeneralOptionsClass>,
                          "The root object's \"optionsGeneral\".", kApply));
  c.back().types = {{u"onTransferRequestMode", kEnum}, {u"recordFormat", kEnum}, {u"recordMode", kEnum}};
  c.push_back(OptionGroup("SIP options", &Descriptor<CSIPOptions, GetSIPOptionsClass>,
                          "The root object's \"optionsSIP\".", kApply));
  c.back().types = {{u"openedPort", "integer"}, {u"protocolSuite", kEnum}};
  c.push_back(OptionGroup("RTP options", &Descriptor<CRTPOptions, GetRTPOptionsClass>,
                          "The root object's \"optionsRTP\".", kApply));
  c.push_back(OptionGroup("Network options", &Descriptor<CNetworkOptions, GetNetworkOptionsClass>,
                          "The root object's \"optionsNetwork\".", kApply));
  c.back().types = {{u"IPVersionPreference", kEnum}, {u"mediaDSCP", kEnum}, {u"signalDSCP", kEnum}};
  c.push_back(OptionGroup("STUN options", &Descriptor<CSTUNOptions, GetSTUNOptionsClass>,
                          "The root object's \"optionsSTUN\" and an account's \"optionsSTUN\". The root's makes the STUN "
                          "server (host, port, refreshPeriod in seconds) that every account in STUNMode 1 "
                          "(\"default\") uses, none in STUNMode 0. An account's STUNMode: 0 no STUN, 1 the root's "
                          "server, 2 (\"custom\") a server of the account's own from its host and port; an "
                          "account's \"apply\" sets up only that account's server and never makes or replaces the "
                          "root's. A call made while the "
                          "server still discovers the network waits before its INVITE for the public addresses of "
                          "its media ports (audio and video); when the server gives up (its name does not resolve "
                          "or its lookup is never answered, its discovery gets no answer, it is disabled or "
                          "removed) the call goes out with its local address, as without STUN; a medium that "
                          "has no socket yet goes without STUN. A call made after its server has given up on its name "
                          "or its discovery fails at once with the STUN error (so does the account's "
                          "registration); only calls already waiting go out. Such a server looks its name up "
                          "again a refresh period later and stays given up until that succeeds.",
                          kApply));
  c.back().types = {{u"STUNMode", kEnum}};
  c.push_back(OptionGroup("IAX options", &Descriptor<CIAXOptions, GetIAXOptionsClass>,
                          "The root object's \"optionsIAX\".", "empty; nothing to apply"));
  c.back().types = {{u"openedPort", "integer"}};
  c.push_back(OptionGroup("MSRP options", &Descriptor<CMSRPOptions, GetMSRPOptionsClass>,
                          "The root object's \"optionsMSRP\".", "empty; nothing to apply"));
  c.push_back(OptionGroup("Diagnostic options", &Descriptor<CDiagnosticOptions, GetDiagnosticOptionsClass>,
                          "The root object's \"optionsDiagnostic\".", kApply));
  c.push_back({"Popup options",
               &Descriptor<CPopupOptions, GetPopupOptionsClass>,
               "The root object's \"optionsPopup\".",
               {},
               {}});
  c.push_back({"Audio options",
               &Descriptor<CAudioOptions, GetAudioOptionsClass>,
               "The root object's \"optionsAudio\". A device name left empty reads as the device in use; "
               "volumes are kept within 0..100 and reach the engine at once.",
               {{u"devices", "Audio devices"}, {u"ringToneError", "Detailed error"}},
               {{u"apply", "", "empty. Applies the changed audio settings and device choices"},
                {u"resetAudioDriver", "", "0 when the engine rebuilt its audio, 1 when not"}}});
  c.back().types = {{u"inputDevice", "string"},
                    {u"selectedInputDevice", "string"},
                    {u"outputDevice", "string"},
                    {u"selectedOutputDevice", "string"},
                    {u"defaultOutputDevice", "string"},
                    {u"useDefaultOutputDevice", "boolean"},
                    {u"defaultInputDevice", "string"},
                    {u"useDefaultInputDevice", "boolean"},
                    {u"ringingDevice", "string"},
                    {u"selectedRingingDevice", "string"},
                    {u"useDefaultRingingDevice", "boolean"},
                    {u"speakerPhoneInputDevice", "string"},
                    {u"useDefaultOutputSpeakerDevice", "boolean"},
                    {u"speakerPhoneOutputDevice", "string"},
                    {u"useDefaultInputSpeakerDevice", "boolean"},
                    {u"inputVolume", "integer"},
                    {u"outputVolume", "integer"},
                    {u"automaticGainControlMode", "integer"}};
  c.push_back({"Video options",
               &Descriptor<CVideoOptions, GetVideoOptionsClass>,
               "The root object's \"optionsVideo\". \"cameraDevice\" reads as the camera a stream will open (the "
               "configured one when it is listed, else the first; empty without cameras); the bit rate reaches the "
               "engine plus 65536.",
               {{u"devices", "Video devices"}},
               {{u"apply", "", "empty. Pushes the capture size, frame rate and bit rate when one changed"},
                {u"resetResolution", "", "empty. 640 x 480, applied at the next \"apply\""},
                {u"refreshCameraDevices", "", "0 when the cameras were listed again, 1 before the first apply"},
                {u"startVideoTest", "camera name (string)",
                 "0 and the \"video-stream\" callback \"test_started\" with the picture's URL and size; 1 (with "
                 "\"test_failed\" when the camera did not start)"},
                {u"stopVideoTest", "", "0 and \"test_stopped\"; 1 when no test runs"}}});
  c.back().types = {{u"cameraDevice", "string"},
                    {u"captureWidth", "integer"},
                    {u"captureHeight", "integer"},
                    {u"captureFrameRate", "integer: 0 5 fps, 1 15 fps, 2 30 fps"},
                    {u"bitRate", "integer"},
                    {u"alwaysAcceptVideo", "boolean"}};
  c.push_back({"Video devices",
               &Descriptor<CVideoDevices, GetVideoDevicesClass>,
               "The video options' \"devices\": the cameras found at the last listing.",
               {},
               {{u"itemAt", kItemCallback, "0 and the callback with (0, the camera); 12 and (12) out of range"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"Video device", &Descriptor<CVideoDevice, GetVideoDeviceClass>, "A camera of \"devices\".",
               {{u"resolutions", "Video device resolutions"}}, {}});
  c.back().types = {{u"name", "string"}};
  c.push_back({"Video device resolutions",
               &Descriptor<CVideoDeviceResolutions, GetVideoDeviceResolutionsClass>,
               "A camera's sizes, each once.",
               {},
               {{u"itemAt", kItemCallback, "0 and the callback with (0, the size); 12 and (12) out of range"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"Video device resolution", &Descriptor<CVideoDeviceResolution, GetVideoDeviceResolutionClass>,
               "One size of a camera.", {}, {}});
  c.back().types = {{u"width", "integer"}, {u"height", "integer"}};
  c.push_back(OptionGroup("Chat options", &Descriptor<CChatOptions, GetChatOptionsClass>,
                          "The root object's \"optionsChat\". \"newMessageSoundFile\" \"NewMessage.wav\" is the "
                          "program's own alert; any other text is a file path.",
                          "empty. Loads the new-message sound again when its file changed"));
  c.push_back({"Crash handler options",
               &Descriptor<CCrashHandlerOptions, GetCrashHandlerOptionsClass>,
               "The root object's \"optionsCrashHandler\". \"enabled\" acts at the next \"apply\" and only "
               "switches crash handling on; it stays on until the program ends.",
               {},
               {{u"apply", "",
                 "empty. Stores a changed \"uploadDumps\"; starts crash handling when \"enabled\" "
                 "turned true"},
                {u"processPendingReports",
                 "upload (boolean), allow contact (boolean), contact e-mail (string), user notes (string)",
                 "0; 2 with fewer arguments, 3 with another type. Without upload the reports of earlier runs are "
                 "dropped; with it the answer is written beside each, to be sent at the next start. "
                 "\"hasPendingReports\" is false afterwards"}}});
  c.back().types = {{u"hasPendingReports", "boolean"}};
  c.push_back({"Forwarding and auto-answer options",
               &Descriptor<CForwardingAndAutoAnswerOptions, GetForwardingAndAutoAnswerOptionsClass>,
               "The root object's \"optionsForwardingAndAutoAnswer\". Read when a call arrives; nothing to apply.",
               {},
               {}});
  c.back().types = {{u"mode",
                     "integer: 0 none, 1 answer after a delay, 2 answer at once, 3 forward after a delay, "
                     "4 forward at once"}};
  c.push_back({"GUI options",
               &Descriptor<CGUIOptions, GetGUIOptionsClass>,
               "The root object's \"optionsGUI\". \"skin\" changes only while the feature \"change_skin\" is "
               "enabled (a set succeeds either way).",
               {{u"customProperties", "Custom property"}},
               {}});
  c.back().types = {{u"skin", "string"}};
  c.push_back(OptionGroup("HID options", &Descriptor<CHIDOptions, GetHIDOptionsClass>,
                          "The root object's \"optionsHID\". A change of a switch reaches the change callbacks "
                          "once after each \"apply\".",
                          "empty. Re-arms the change reports; scans for third-party plug-ins when the feature "
                          "\"handset_third_party\" is enabled"));
  c.back().objects = {{u"thirdPartyHID", "Third-party HID plug-ins"}};
  c.push_back({"Third-party HID plug-ins",
               &Descriptor<hid::thirdParty::CPlugins, hid::thirdParty::GetPluginsClass>,
               "The HID options' \"thirdPartyHID\": the vendor headset plug-ins the user accepted (\"whitelist\") "
               "and rejected (\"blacklist\"), each ordered by name. An \"apply\" of the HID options scans the "
               "vendors' folder and offers each acceptable plug-in on neither list with the callback "
               "\"hid-plugin\" (the plug-in, \"plugged_in\").",
               {},
               {{u"applyPluginAction", "plug-in (object), action (integer)",
                 "0: 0 accepts the offered plug-in, 1 rejects it, 2 ignores it; 3 when no offered plug-in has its "
                 "name or for another action"},
                {u"movePlugin", "list (object), plug-in (object)",
                 "0: moves the plug-in from that list to the other; 3 for a list of another container or a plug-in "
                 "not in it"}}});
  c.back().objects = {{u"whitelist", "Third-party HID plug-in list"}, {u"blacklist", "Third-party HID plug-in list"}};
  c.push_back(
      {"Third-party HID plug-in list",
       &Descriptor<hid::thirdParty::CAPIPersistentPluginConfigList,
                   hid::thirdParty::GetAPIPersistentPluginConfigListClass>,
       "A list of \"thirdPartyHID\", ordered by name.",
       {},
       {{u"removeItem", "plug-in (object)",
         "0, also when none matched: removes every entry with the same name, version, vendor, signature, "
         "description and path; 3 when the argument is no plug-in"},
        {u"itemAt", kItemCallback, "0 and the callback with (0, the plug-in); 12 and (12) out of range"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"Third-party HID plug-in",
               &Descriptor<hid::thirdParty::CPluginConfig, hid::thirdParty::GetPluginConfigClass>,
               "A vendor headset plug-in as its manifest describes it; read only.",
               {},
               {}});
  c.back().types = {{u"name", "string"},
                    {u"version", "integer"},
                    {u"vendorName", "string"},
                    {u"description", "string"},
                    {u"pluginPath", "string"}};
  c.push_back({"Custom property",
               &Descriptor<CCustomProperty, GetCustomPropertyClass>,
               "The GUI options' \"customProperties\" and the nodes \"findChild\" hands out. The add methods "
               "and \"remove\" act on the node's children, the get methods on the node itself.",
               {},
               {{u"addBoolean", "name (string), value (boolean)", kChildAdded},
                {u"addString", "name (string), value (string)", kChildAdded},
                {u"addLong", "name (string), value (integer: -2147483648 to 2147483647)", kChildAdded},
                {u"addSubtree", "name (string)", kChildAdded},
                {u"remove", "name (string)", "0, also when no child has that name"},
                {u"getType", "", "0 none, 1 long, 2 string, 3 boolean, 7 subtree"},
                {u"getString", "", "the text; 3 when the node is no string"},
                {u"getLong", "", "the integer; 1 when the node is no long"},
                {u"getBoolean", "", "the boolean; 1 when the node is no boolean"},
                {u"findChild", "name (string), callback (object)",
                 "0 and the callback with (0, the child) before the answer; 1 and (1) when there is none"}}});
  c.back().types = {{u"name", "string"}};
  c.push_back(
      {"Shortcut options",
       &Descriptor<CShortcutOptions, GetShortcutOptionsClass>,
       "The root object's \"optionsShortcut\": the keyboard shortcuts, sent to the shell's detector by "
       "\"apply\" (the enabled ones, when the feature \"shortcuts\" allows).",
       {},
       {{u"itemAt", kItemCallback, "0 and the callback with (0, the shortcut); 12 and (12) out of range"},
        {u"addShortcut",
         "ctrl (boolean), shift (boolean), alt (boolean), command (boolean), key (integer), action (string), "
         "callback (object)",
         "0 and the callback with (0, the new shortcut, disabled); 1 and (1) when the combination is "
         "listed; 3 without a modifier (no callback)"},
        {u"removeShortcut", "shortcut (object)", "0 (also when none matched); 3 when the argument is no shortcut"},
        {u"apply", "", "0"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"Shortcut", &Descriptor<CShortcut, GetShortcutClass>, "An item of the shortcut options.", {}, {}});
  c.back().types = {{u"action", "the action as added (string, integer or boolean)"},
                    {u"ctrl", "boolean"},
                    {u"shift", "boolean"},
                    {u"alt", "boolean"},
                    {u"command", "boolean"},
                    {u"key", "integer: 0-25 A-Z, 26-35 0-9, 36-47 F1-F12, 48 COMMA ... 57 UP ... 64 MEDIA_STOP"}};
  c.push_back({"URL actions",
               &Descriptor<COpenURLOnEvent, GetOpenURLOnEventClass>,
               "The root object's \"openURLOnEvent\": the user's URL actions in the order they run.",
               {},
               {{u"itemAt", kItemCallback, "0 and the callback with (0, the action); 12 and (12) out of range"},
                {u"addItem", "callback (object)",
                 "0 and the callback with (0, the new action, at the end of the list); saved with the options"},
                {u"removeItem", "action (object)",
                 "0, also for an action of no list; 3 for an object that is not a URL action. Its REST requests "
                 "in flight are stopped"}}});
  c.back().types = {{u"count", "integer"}};
  c.push_back({"URL action",
               &Descriptor<COpenURLOnEventItem, GetOpenURLOnEventItemClass>,
               "An item of \"openURLOnEvent\" (\"itemAt\", the \"addItem\" callback).",
               {},
               {}});
  c.back().types = {
      {u"type", kEnum}, {u"callState", kEnum}, {u"callDir", kEnum}, {u"presence", kEnum}, {u"method", kEnum}};
  c.push_back({"Proxy options",
               &Descriptor<CProxyOptions, GetProxyOptionsClass>,
               "The root object's \"optionsProxy\".",
               {{u"customProxy", "Proxy"}},
               {{u"apply", "", "0 when applied, 1 when not"}}});
  c.back().types = {{u"proxyMode", kEnum}};
  c.push_back(
      {"Proxy", &Descriptor<CProxyInfo, &CProxyInfo::GetAPIClass>, "The proxy options' \"customProxy\".", {}, {}});
  c.push_back({"Provisioning options",
               &Descriptor<CProvisionOptions, GetProvisionOptionsClass>,
               "The root object's \"optionsProvision\": the provisioning login.",
               {},
               {}});
  c.push_back(
      {"Provisioning",
       &Descriptor<CProvision, GetProvisionClass>,
       "The root object's \"provision\": the servers and preference of Provision.xml.",
       {{u"provisionURLs", "Provisioning URLs"}, {u"error", "Detailed error"}},
       {{u"apply", "", "0 when a run started (the \"provisioning_*\" events follow), 1 when none did"},
        {u"addProviderProvision", "account name (string), user name (string), password (string), provider URL (string)",
         "0 when the request started (the \"provider_provisioning_*\" events follow), 1 when not"}},
       {{u"enabled", "boolean"},
        {u"useAuthentication", "boolean"},
        {u"userInputAuthentication", "boolean"},
        {u"authenticationType", "integer (0 none, 1 basic, 2 url)"},
        {u"username", "string"},
        {u"password", "string (always empty)"},
        {u"passwordFormat", "integer (0 MD5 digest, 1 plain)"}}});
  c.push_back({"Provisioning URLs",
               &Descriptor<CProvisionURLs, GetProvisionURLsClass>,
               "The provisioning object's \"provisionURLs\".",
               {},
               {{u"itemAt", kItemCallback, "0 and the callback with (0, the URL); 12 and (12) out of range"}},
               {{u"count", "integer"}}});
  c.push_back({"Narvio service",
               &Descriptor<CNarvioService, GetNarvioServiceClass>,
               "The root object's \"narvioService\": the transcription service's switch, its authorization state "
               "and the user's profile. \"state\": 0 configuring, 1 ready, 2 authorizing (\"userCode\" and "
               "\"verificationURI\" show where to approve), 3 authorized, 4 network error, 5 service error.",
               {},
               {{u"apply", "", "0; starts or stops the service when \"enabled\" changed"},
                {u"eraseTokens", "", "0 when the tokens were erased; 1 while the service is enabled"}}});
  c.back().types = {{u"state", "integer"}, {u"networkErrorCode", "integer"}, {u"narvioErrorCode", "integer"}};
  c.back().callbacks = {u"narvio-service", u"call-summary"};
  return c;
}

}  // namespace

const std::vector<ClassDoc>& Classes() {
  static const std::vector<ClassDoc> classes = MakeClasses();
  return classes;
}

const std::vector<std::pair<const char16_t*, const char*>>& CallbackEvents() {
  static const std::vector<std::pair<const char16_t*, const char*>> events = {
      {u"phone",
       "(event, text, ...): \"options_load\", \"options_save\", \"protocol_initialization\", \"restart_network\", "
       "\"tls_status\", \"audio_detected\", \"audio_default_changed\", \"audio_input_selected\", "
       "\"audio_output_selected\", \"audio_ringing_selected\", \"incoming_url\", \"shutdown\" (empty, empty, system "
       "shutting down, the window was closed), "

       "\"provisioning_started\", \"provisioning_finished\", \"provisioning_failed\", "
       "\"provider_provisioning_started\", \"provider_provisioning_finished\", "
       "\"update_check\" (URL, 0, offered, version or error code, error), \"update_download\" (path, percent, "
       "finished, 0, error), \"history_save\" (why, 1: the disk refused the history's writes, which are kept "
       "and written again every 5 s and with the next write; empty, 0: they are all stored now)"},
      {u"call",
       "(call, event, error): \"outgoing\", \"incoming\", \"ringing\", \"early_media\", \"accepted\", "
       "\"auto_answering\" and \"auto_answering_header\" (answered by the options, or as the server's header "
       "asked), \"forwarding\" (sent on to the forwarding options' extension), \"hold\", "
       "\"unhold\", \"remote_hold\", \"remote_unhold\", \"muted\", \"active_call\" (the call made active; when no "
       "call is active any more, the call and the error come as the null object, scriptObject 0), "
       "\"transfer_started\", "
       "\"transfer_success\", \"transfer_failed\", \"remote_transfer_accepted\" and "
       "\"remote_transfer_rejected\" (the peer asked to transfer this call), \"remote_transfer_success\" (on "
       "the new call) and \"remote_transfer_failed\" (on the transferred one), \"replaced\", \"zrtp_success\", "
       "\"zrtp_failed\", "
       "\"new_security_level\", \"netVideoStat\", \"changed_contact\", \"replaced_contact\", \"ignored\", "
       "\"hangup\", \"removed\" (the call's last event: nothing of it comes after, also when its contact "
       "is found later), \"conference_added\", \"conference_removed\", \"conference_muted\", "
       "\"conference_unmuted\", \"recording_failed\" (the recording file could not be made, or a write to it "
       "failed: the error's text gives the system's reason, such as \"Error writing to file: No space left on "
       "device\"; a part being written ends there, as does a recording whose next part after a hold "
       "cannot be made, and \"recording_stopped\" follows; one refused at its start was never "
       "\"recording_started\" and is not stopped); (call, event) without an error: \"recording_started\" "
       "(once its file is open), \"recording_paused\", \"recording_unpaused\", \"recording_stopped\" (once "
       "per recording) "
       "(\"netAudioStat\" is never sent to JSON-RPC clients)"},
      {u"account",
       "(account, event, error): \"created\", \"updated\", \"reg_state\" (each step of a registration or "
       "unregistration, once: read the account's \"state\"; a binding made again with the address the registrar "
       "saw is no step of its own), \"voice_message\", \"http_control_request\", \"removed\""},
      {u"contact",
       "(contact, false or the contact phone, event[, message]): \"saved\", \"save_failed\", \"removed\", "
       "\"updated\", \"updated_new_count\", \"added_filter\", \"removed_filter\", \"brief_presence_state\", "
       "\"brief_remote_call_state\"; with the contact phone \"presence_state\", \"started_typing\", "
       "\"stopped_typing\"; with the phone and the text message \"incoming_message\", \"outgoing_message\""},
      {u"contact-service",
       "(contact service, event, ...): \"added\", \"removed\", \"updated\" (a mapping changed), the states "
       "\"initialized\", \"connecting\", \"ready\" and \"restart\"; \"search_completed\", error (the service "
       "ended a contact-list filter run: every service the run reached ends it once, for that run's own search, "
       "one that failed with its error, "
       "1 login, 3 connect, ..., 0 none); \"line_refused\" (a CSV import's file, line from 1, reason); the Google "
       "and Salesforce services also \"auth_initialized\", \"authorization_started\" and "
       "\"authorization_finished\""},
      {u"audio-level", "never sent to JSON-RPC clients"},
      {u"remote-call",
       "(contact, contact phone, remote call, event): \"created\", \"state\", \"removed\", "
       "\"replaced_contact\"; a dialog of a number a contact's phone watches (the account's \"useBLF\")"},
      {u"conference",
       "(conference or false, event): \"created\", \"removed\", \"active_conference\" (false: none is "
       "active), \"hold\", \"unhold\", \"muted\", \"unmuted\""},
      {u"audio-player",
       "(state, player): \"sound_playing\", \"sound_finished\", \"record_started\", \"record_finished\", "
       "\"record_playing\", \"stopped\""},
      {u"video-stream",
       "(event, call, ...): \"offered\" and the video stream's changes; \"outgoing_failed\" (call, cause, "
       "message) once per failure of our camera's stream, cause \"no_camera\", \"device_busy\", "
       "\"format_refused\", \"camera_failed\" or \"no_video_server\""},
      {u"profile", "(profile): the profile's state changed"},
      {u"certificate", "(TLS error): a certificate was not trusted"},
      {u"probe-account",
       "(probe account, event, error): the probes \"probeAccount\" started; the SIP probe's stages \"config\", "
       "then \"tls\", \"tcp\" and \"udp\" as each transport is tried (again, with its error, when that "
       "attempt fails); the run's end once, \"success\" or \"failed\""},
      {u"http-request", "(request id, URL, status, body): the answer to \"doHTTPRequestAsync\""},
      {u"narvio-service", "(\"state\" or \"profile\"): the Narvio service's state or profile changed"},
      {u"call-summary", "(call id, summary, status): the answer to \"requestSummary\""},
      {u"history-filter",
       "(history filter, data, event): \"search_started\", \"search_completed\", \"search_canceled\" (data "
       "empty); \"history_added\" (a new matching row), \"history_added_detail\" (a new event of a matching row, "
       "not in lists grouped by contact), \"history_updated_common\" (the row's contact changed; the filter is "
       "empty once it is gone), each with a history detail"},
      {u"shortcut-action", "(action): from the window only, so never headless"},
      {u"popup-notification", "from the window only, so never headless"},
      {u"tray-menu-item", "(\"click\", ...): from the window only, so never headless"},
      {u"file-dialog-item", "(\"selected\" or \"canceled\", path): from the window only, so never headless"},
  };
  return events;
}

}  // namespace apidoc
