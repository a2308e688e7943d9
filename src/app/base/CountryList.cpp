// The fixed country table and the locale's country.
#include "app/base/CountryList.h"

#include <unicode/locid.h>

#include <memory>

#include "app/framework/APIProviderManager.h"
#include "platform/session/LocaleRegion.h"

namespace {

// ISO 3166-1 alpha-2 codes with English names, ordered by code.
constexpr CountryRow kCountries[] = {
    {"AD", u"Andorra"},
    {"AE", u"United Arab Emirates"},
    {"AF", u"Afghanistan"},
    {"AG", u"Antigua and Barbuda"},
    {"AI", u"Anguilla"},
    {"AL", u"Albania"},
    {"AM", u"Armenia"},
    {"AO", u"Angola"},
    {"AQ", u"Antarctica"},
    {"AR", u"Argentina"},
    {"AS", u"American Samoa"},
    {"AT", u"Austria"},
    {"AU", u"Australia"},
    {"AW", u"Aruba"},
    {"AX", u"Aland Islands"},
    {"AZ", u"Azerbaijan"},
    {"BA", u"Bosnia and Herzegovina"},
    {"BB", u"Barbados"},
    {"BD", u"Bangladesh"},
    {"BE", u"Belgium"},
    {"BF", u"Burkina Faso"},
    {"BG", u"Bulgaria"},
    {"BH", u"Bahrain"},
    {"BI", u"Burundi"},
    {"BJ", u"Benin"},
    {"BL", u"Saint Barthelemy"},
    {"BM", u"Bermuda"},
    {"BN", u"Brunei Darussalam"},
    {"BO", u"Bolivia (Plurinational State of)"},
    {"BQ", u"Bonaire, Sint Eustatius and Saba"},
    {"BR", u"Brazil"},
    {"BS", u"Bahamas"},
    {"BT", u"Bhutan"},
    {"BV", u"Bouvet Island"},
    {"BW", u"Botswana"},
    {"BY", u"Belarus"},
    {"BZ", u"Belize"},
    {"CA", u"Canada"},
    {"CC", u"Cocos (Keeling) Islands"},
    {"CD", u"Congo, Democratic Republic of the"},
    {"CF", u"Central African Republic"},
    {"CG", u"Congo"},
    {"CH", u"Switzerland"},
    {"CI", u"Cote d'Ivoire"},
    {"CK", u"Cook Islands"},
    {"CL", u"Chile"},
    {"CM", u"Cameroon"},
    {"CN", u"China"},
    {"CO", u"Colombia"},
    {"CR", u"Costa Rica"},
    {"CU", u"Cuba"},
    {"CV", u"Cabo Verde"},
    {"CW", u"Curacao"},
    {"CX", u"Christmas Island"},
    {"CY", u"Cyprus"},
    {"CZ", u"Czechia"},
    {"DE", u"Germany"},
    {"DJ", u"Djibouti"},
    {"DK", u"Denmark"},
    {"DM", u"Dominica"},
    {"DO", u"Dominican Republic"},
    {"DZ", u"Algeria"},
    {"EC", u"Ecuador"},
    {"EE", u"Estonia"},
    {"EG", u"Egypt"},
    {"ER", u"Eritrea"},
    {"ES", u"Spain"},
    {"ET", u"Ethiopia"},
    {"FI", u"Finland"},
    {"FJ", u"Fiji"},
    {"FK", u"Falkland Islands (Malvinas)"},
    {"FM", u"Micronesia (Federated States of)"},
    {"FO", u"Faroe Islands"},
    {"FR", u"France"},
    {"GA", u"Gabon"},
    {"GB", u"United Kingdom of Great Britain and Northern Ireland"},
    {"GD", u"Grenada"},
    {"GE", u"Georgia"},
    {"GF", u"French Guiana"},
    {"GG", u"Guernsey"},
    {"GH", u"Ghana"},
    {"GI", u"Gibraltar"},
    {"GL", u"Greenland"},
    {"GM", u"Gambia"},
    {"GN", u"Guinea"},
    {"GP", u"Guadeloupe"},
    {"GQ", u"Equatorial Guinea"},
    {"GR", u"Greece"},
    {"GS", u"South Georgia and the South Sandwich Islands"},
    {"GT", u"Guatemala"},
    {"GU", u"Guam"},
    {"GW", u"Guinea-Bissau"},
    {"GY", u"Guyana"},
    {"HK", u"Hong Kong"},
    {"HM", u"Heard Island and McDonald Islands"},
    {"HN", u"Honduras"},
    {"HR", u"Croatia"},
    {"HT", u"Haiti"},
    {"HU", u"Hungary"},
    {"ID", u"Indonesia"},
    {"IE", u"Ireland"},
    {"IL", u"Israel"},
    {"IM", u"Isle of Man"},
    {"IN", u"India"},
    {"IO", u"British Indian Ocean Territory"},
    {"IQ", u"Iraq"},
    {"IR", u"Iran (Islamic Republic of)"},
    {"IS", u"Iceland"},
    {"IT", u"Italy"},
    {"JE", u"Jersey"},
    {"JM", u"Jamaica"},
    {"JO", u"Jordan"},
    {"JP", u"Japan"},
    {"KE", u"Kenya"},
    {"KG", u"Kyrgyzstan"},
    {"KH", u"Cambodia"},
    {"KI", u"Kiribati"},
    {"KM", u"Comoros"},
    {"KN", u"Saint Kitts and Nevis"},
    {"KP", u"Korea (Democratic People's Republic of)"},
    {"KR", u"Korea, Republic of"},
    {"KW", u"Kuwait"},
    {"KY", u"Cayman Islands"},
    {"KZ", u"Kazakhstan"},
    {"LA", u"Lao People's Democratic Republic"},
    {"LB", u"Lebanon"},
    {"LC", u"Saint Lucia"},
    {"LI", u"Liechtenstein"},
    {"LK", u"Sri Lanka"},
    {"LR", u"Liberia"},
    {"LS", u"Lesotho"},
    {"LT", u"Lithuania"},
    {"LU", u"Luxembourg"},
    {"LV", u"Latvia"},
    {"LY", u"Libya"},
    {"MA", u"Morocco"},
    {"MC", u"Monaco"},
    {"MD", u"Moldova, Republic of"},
    {"ME", u"Montenegro"},
    {"MF", u"Saint Martin (French part)"},
    {"MG", u"Madagascar"},
    {"MH", u"Marshall Islands"},
    {"MK", u"North Macedonia"},
    {"ML", u"Mali"},
    {"MM", u"Myanmar"},
    {"MN", u"Mongolia"},
    {"MO", u"Macao"},
    {"MP", u"Northern Mariana Islands"},
    {"MQ", u"Martinique"},
    {"MR", u"Mauritania"},
    {"MS", u"Montserrat"},
    {"MT", u"Malta"},
    {"MU", u"Mauritius"},
    {"MV", u"Maldives"},
    {"MW", u"Malawi"},
    {"MX", u"Mexico"},
    {"MY", u"Malaysia"},
    {"MZ", u"Mozambique"},
    {"NA", u"Namibia"},
    {"NC", u"New Caledonia"},
    {"NE", u"Niger"},
    {"NF", u"Norfolk Island"},
    {"NG", u"Nigeria"},
    {"NI", u"Nicaragua"},
    {"NL", u"Netherlands"},
    {"NO", u"Norway"},
    {"NP", u"Nepal"},
    {"NR", u"Nauru"},
    {"NU", u"Niue"},
    {"NZ", u"New Zealand"},
    {"OM", u"Oman"},
    {"PA", u"Panama"},
    {"PE", u"Peru"},
    {"PF", u"French Polynesia"},
    {"PG", u"Papua New Guinea"},
    {"PH", u"Philippines"},
    {"PK", u"Pakistan"},
    {"PL", u"Poland"},
    {"PM", u"Saint Pierre and Miquelon"},
    {"PN", u"Pitcairn"},
    {"PR", u"Puerto Rico"},
    {"PS", u"Palestine, State of"},
    {"PT", u"Portugal"},
    {"PW", u"Palau"},
    {"PY", u"Paraguay"},
    {"QA", u"Qatar"},
    {"RE", u"Reunion"},
    {"RO", u"Romania"},
    {"RS", u"Serbia"},
    {"RU", u"Russian Federation"},
    {"RW", u"Rwanda"},
    {"SA", u"Saudi Arabia"},
    {"SB", u"Solomon Islands"},
    {"SC", u"Seychelles"},
    {"SD", u"Sudan"},
    {"SE", u"Sweden"},
    {"SG", u"Singapore"},
    {"SH", u"Saint Helena, Ascension and Tristan da Cunha"},
    {"SI", u"Slovenia"},
    {"SJ", u"Svalbard and Jan Mayen"},
    {"SK", u"Slovakia"},
    {"SL", u"Sierra Leone"},
    {"SM", u"San Marino"},
    {"SN", u"Senegal"},
    {"SO", u"Somalia"},
    {"SR", u"Suriname"},
    {"SS", u"South Sudan"},
    {"ST", u"Sao Tome and Principe"},
    {"SV", u"El Salvador"},
    {"SX", u"Sint Maarten (Dutch part)"},
    {"SY", u"Syrian Arab Republic"},
    {"SZ", u"Eswatini"},
    {"TC", u"Turks and Caicos Islands"},
    {"TD", u"Chad"},
    {"TF", u"French Southern Territories"},
    {"TG", u"Togo"},
    {"TH", u"Thailand"},
    {"TJ", u"Tajikistan"},
    {"TK", u"Tokelau"},
    {"TL", u"Timor-Leste"},
    {"TM", u"Turkmenistan"},
    {"TN", u"Tunisia"},
    {"TO", u"Tonga"},
    {"TR", u"Turkey"},
    {"TT", u"Trinidad and Tobago"},
    {"TV", u"Tuvalu"},
    {"TW", u"Taiwan, Province of China"},
    {"TZ", u"Tanzania, United Republic of"},
    {"UA", u"Ukraine"},
    {"UG", u"Uganda"},
    {"UM", u"United States Minor Outlying Islands"},
    {"US", u"United States of America"},
    {"UY", u"Uruguay"},
    {"UZ", u"Uzbekistan"},
    {"VA", u"Holy See"},
    {"VC", u"Saint Vincent and the Grenadines"},
    {"VE", u"Venezuela (Bolivarian Republic of)"},
    {"VG", u"Virgin Islands (British)"},
    {"VI", u"Virgin Islands (U.S.)"},
    {"VN", u"Viet Nam"},
    {"VU", u"Vanuatu"},
    {"WF", u"Wallis and Futuna"},
    {"WS", u"Samoa"},
    {"YE", u"Yemen"},
    {"YT", u"Mayotte"},
    {"ZA", u"South Africa"},
    {"ZM", u"Zambia"},
    {"ZW", u"Zimbabwe"},
};

static_assert(sizeof(kCountries) / sizeof(kCountries[0]) == 248, "the country table has 248 rows");

// Two ASCII letters, or empty (a numeric area such as "419" is no country).
std::u16string TwoLetterCode(const std::string& region) {
  if (region.size() != 2) return {};
  std::u16string out;
  for (char c : region) {
    if (c < 'A' || c > 'Z') return {};
    out += static_cast<char16_t>(c);
  }
  return out;
}

}  // namespace

const CountryRow* GetCountryTable(size_t* count) {
  if (count) *count = sizeof(kCountries) / sizeof(kCountries[0]);
  return kCountries;
}

std::u16string GetCurrentCountryCode() {
  std::string region = platform::GetLocaleRegion();
  if (region.empty()) {
    const char* icu = icu::Locale::getDefault().getCountry();
    region = icu ? icu : "";
  }
  return TwoLetterCode(region);
}

CCountryList::CCountryList() : CAPIObject(GetCountryListClass(APITypeKey<CCountryList>())) {}

void CCountryList::MethodItemAt(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::LONG, CVariant::SCRIPTOBJECT})) return;
  size_t count = 0;
  const CountryRow* rows = GetCountryTable(&count);
  // Read as unsigned, so a negative index is out of range as well.
  uint64_t index = context.arguments[0].GetNumber();
  std::vector<CVariant> answer;
  if (index < count) {
    answer = {CVariant(0), CVariant(std::u16string(rows[index].name)),
              CVariant(std::u16string(rows[index].code, rows[index].code + 2))};
    context.result = CVariant(0);
  } else {
    answer = {CVariant(3), CVariant(), CVariant()};
    context.result = CVariant(12);
  }
  CAPIProviderManager::GetInstance().ExecuteCallback(context.provider, context.arguments[1], answer);
}

CAPIClass* GetCountryListClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  size_t count = 0;
  GetCountryTable(&count);
  c->AddConstant(u"count", CVariant::FromSize(count));
  c->AddMethod(u"itemAt", new CMethod<CCountryList>(&CCountryList::MethodItemAt), {IndexAt(0)});
  AddCommonMethods<CCountryList>(c);
  return c;
}
