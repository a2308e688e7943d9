// The directory source's search filters, server URL and error codes; see Active.h.
#include <ldap.h>

#include <vector>

#include "xservice/common/Text.h"
#include "xservice/contact_remote/Active.h"

namespace XContactImp {

namespace {

constexpr char kEverything[] = "(objectclass=*)";

enum class Form { kContains, kEndsWith };

std::string Term(const std::string& attribute, const std::string& escaped, Form form) {
  return "(" + attribute + "=*" + escaped + (form == Form::kContains ? "*" : "") + ")";
}

// Empty terms drop out; one term stays as it is, several are wrapped with the operator.
std::string JoinTerms(char op, const std::vector<std::string>& terms) {
  std::vector<const std::string*> kept;
  for (const std::string& t : terms) {
    if (!t.empty()) kept.push_back(&t);
  }
  if (kept.empty()) return {};
  if (kept.size() == 1) return *kept.front();
  std::string out = "(";
  out += op;
  for (const std::string* t : kept) out += *t;
  return out + ")";
}

void AddTerms(std::vector<std::string>& terms, const std::vector<std::string>& attributes, const std::string& escaped,
              Form form) {
  for (const std::string& a : attributes) terms.push_back(Term(a, escaped, form));
}

// The last digits characters of a text, or all of it when it is shorter.
std::u16string Tail(const std::u16string& text, int32_t digits) {
  if (digits < 0 || text.size() <= static_cast<size_t>(digits)) return text;
  return text.substr(text.size() - static_cast<size_t>(digits));
}

}  // namespace

std::string Active::EscapeFilterValue(const std::u16string& value) {
  // RFC 4515 §3: a NUL left as it is would end the filter string at that point, so the
  // server would see a shorter (and different) filter than the one built.
  const std::string utf8 = XCommonImp::ToUTF8(value.data(), value.size());
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    switch (c) {
      case '\\': out += "\\5C"; break;
      case '(': out += "\\28"; break;
      case ')': out += "\\29"; break;
      case '*': out += "\\2A"; break;
      case '\0': out += "\\00"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Active::ContactFilter() const {
  // The search base and other entries (units, roles) hold no name and no number the mapping
  // reads: they are no contacts and must not use up the server's size limit.
  std::vector<std::string> terms;
  for (const std::string& a : mapping_.NameAttributes()) terms.push_back("(" + a + "=*)");
  for (const std::string& a : mapping_.PhoneAttributes()) terms.push_back("(" + a + "=*)");
  const std::string any = JoinTerms('|', terms);
  return any.empty() ? kEverything : any;
}

std::string Active::BuildFilter(const XContactImp::Query& q) const {
  const std::vector<std::string> textAttributes = mapping_.TextAttributes();
  const std::vector<std::string> phoneAttributes = mapping_.PhoneAttributes();
  std::string body;
  switch (q.kind) {
    case XContactImp::Query::kText: {
      std::vector<std::string> words;
      for (const std::u16string& word : q.values) {
        const std::string escaped = EscapeFilterValue(word);
        const std::string tail = EscapeFilterValue(Tail(word, q.digitCount));
        std::vector<std::string> terms;
        AddTerms(terms, textAttributes, escaped, Form::kContains);
        AddTerms(terms, phoneAttributes, escaped, Form::kContains);
        AddTerms(terms, phoneAttributes, tail, Form::kEndsWith);
        words.push_back(JoinTerms('|', terms));
      }
      std::vector<std::string> number;
      AddTerms(number, phoneAttributes, EscapeFilterValue(Tail(q.text, q.digitCount)), Form::kEndsWith);
      body = JoinTerms('|', {JoinTerms('&', words), JoinTerms('|', number)});
      break;
    }
    case XContactImp::Query::kNumber:
    case XContactImp::Query::kNormalNumber: {
      std::vector<std::string> terms;
      for (const std::u16string& value : q.values)
        AddTerms(terms, phoneAttributes, EscapeFilterValue(Tail(value, q.digitCount)), Form::kEndsWith);
      body = JoinTerms('|', terms);
      break;
    }
    case XContactImp::Query::kAccount: return {};
    default: return ContactFilter();
  }
  if (body.empty()) return ContactFilter();
  return std::string("(&") + kEverything + body + ")";
}

std::string Active::ServerURL(const std::string& host) {
  if (host.rfind("ldap://", 0) == 0 || host.rfind("ldaps://", 0) == 0) return host;
  return "ldap://" + host;
}

int32_t Active::ErrorCodeOf(int r) {
  switch (r) {
    case LDAP_AUTH_METHOD_NOT_SUPPORTED:
    case LDAP_STRONG_AUTH_REQUIRED:
    case LDAP_NOT_SUPPORTED: return 5;
    case LDAP_PARAM_ERROR: return 6;
    case LDAP_AUTH_UNKNOWN:
    case LDAP_PROXIED_AUTHORIZATION_DENIED:
    case LDAP_INAPPROPRIATE_AUTH:
    case LDAP_INVALID_CREDENTIALS:
    case LDAP_INSUFFICIENT_ACCESS:
    case LDAP_X_PROXY_AUTHZ_FAILURE: return 1;
    case LDAP_TIMEOUT: return 4;
    case LDAP_SERVER_DOWN:
    case LDAP_CONNECT_ERROR: return 3;
  }
  if ((r >= 16 && r <= 21) || (r >= 32 && r <= 36)) return 6;
  return 7;
}

}  // namespace XContactImp
