// Digest answers against the RFC 2617 and RFC 7616 examples, and the challenge bookkeeping
// of ClientAuthManager (nonce count, stale nonce, refused credentials, proxy and WWW, a
// registrar's last challenge answered by the next registration).
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "sip/dum/ClientAuthManager.h"
#include "sip/dum/DigestAuth.h"
#include "sip/message/SipMessage.h"

namespace sip {
namespace {

// Takes the bare header value, scheme first and without the header name. DigestChallenge::parse
// gets the same Auth type here that the manager tests hand it from a parsed WWW-Authenticate
// header.
Auth challengeOf(const char* text) { return Auth(Data(text)); }

// One row of the digest table: the inputs of a single answer and the response it must give. The
// strings are literals with static lifetime, so gtest can copy rows freely without any of them
// owning memory.
struct Vector {
  const char* name;
  const char* challenge;
  const char* user;
  const char* password;
  const char* method;
  const char* uri;
  // Empty in the row without qop, because the response form without qop hashes only H(A1), the
  // nonce and H(A2).
  const char* cnonce;
  // Kept as a number, since writing it as eight hex digits belongs to the code under test: a 2
  // here is hashed as 00000002.
  uint32_t nc;
  const char* body;
  const char* expected;
};

class DigestVectors : public ::testing::TestWithParam<Vector> {};

// Runs one row through the same three steps a real answer takes: parse the challenge, choose a qop
// from what it offers, compute the response. A failing row may therefore point at the parser or
// the qop choice as well as at the hash.
TEST_P(DigestVectors, ResponseMatches) {
  const Vector& v = GetParam();
  auto c = DigestChallenge::parse(challengeOf(v.challenge));
  // Must be an ASSERT, because the optional is dereferenced below and an empty one would be
  // undefined behaviour instead of a failed test.
  ASSERT_TRUE(c.has_value());
  DigestAnswerInput in;
  in.user = v.user;
  in.password = v.password;
  in.method = v.method;
  in.uri = v.uri;
  in.cnonce = v.cnonce;
  in.nonceCount = v.nc;
  in.body = v.body;
  // The qop is taken from the challenge, not from the row. A row offering auth and auth-int
  // expects the auth value; the row offering auth-int alone is the one whose body enters the hash.
  EXPECT_EQ(digestResponse(*c, in, chooseQop(*c)), Data(v.expected));
}

// The RFC 2617 rows use the password "Circle Of Life" and the RFC 7616 rows "Circle of Life"; the
// capital matters, so don't unify them. The two plain RFC 7616 rows differ in the algorithm alone.
// The last argument turns the row's name into the test name, which gtest wants unique and made of
// letters, digits and underscores, hence sha256sess without a dash.
INSTANTIATE_TEST_SUITE_P(
    Rfc, DigestVectors,
    ::testing::Values(
        // RFC 2617 §3.5.
        Vector{"rfc2617", "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                          "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
               "Mufasa", "Circle Of Life", "GET", "/dir/index.html", "0a4f113b", 1, "",
               "6629fae49393a05397450978507c4ef1"},
        // RFC 2069 form (no qop), corrected value of its example.
        Vector{"noqop", "Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
               "Mufasa", "Circle Of Life", "GET", "/dir/index.html", "", 1, "",
               "670fd8c2df070c60b045671b8b24ff02"},
        // RFC 7616 §3.9.1, MD5 and SHA-256.
        Vector{"rfc7616md5", "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
                             "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\"",
               "Mufasa", "Circle of Life", "GET", "/dir/index.html",
               "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", 1, "", "8ca523f5e9506fed4657c9700eebdbec"},
        Vector{"rfc7616sha256", "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
                                "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\"",
               "Mufasa", "Circle of Life", "GET", "/dir/index.html",
               "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", 1, "",
               "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
        Vector{"sha256sess", "Digest realm=\"http-auth@example.org\", qop=auth, algorithm=SHA-256-sess, "
                             "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\"",
               "Mufasa", "Circle of Life", "GET", "/dir/index.html",
               "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", 1, "",
               "2fd51b3a77ad75bad6afad6003e818d767133c46d9e2749e7f5232ae1ea3efd7"},
        Vector{"md5sess", "Digest realm=\"testrealm@host.com\", qop=\"auth\", algorithm=MD5-sess, "
                          "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
               "Mufasa", "Circle Of Life", "GET", "/dir/index.html", "0a4f113b", 1, "",
               "8e3825c57e897f5a0dec6c2d4e5059d0"},
        // auth-int hashes the body; nc is written as 8 hex digits.
        Vector{"authint", "Digest realm=\"testrealm@host.com\", qop=\"auth-int\", "
                          "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"",
               "Mufasa", "Circle Of Life", "INVITE", "sip:bob@b.example", "0a4f113b", 2, "v=0\r\n",
               "57f9885ac225b7f82a7da33e637c92eb"}),
    [](const auto& info) { return std::string(info.param.name); });

// A challenge that can't be answered gives an empty optional, so a caller has one thing to test
// before it computes anything.
TEST(DigestChallengeParse, RefusesWhatCannotBeAnswered) {
  // Each text fails for one reason: another scheme, no realm, no nonce, an algorithm that is not
  // supported, and a qop list with no known value in it.
  const char* refused[] = {
      "Basic realm=\"x\"",
      "Digest nonce=\"n\"",
      "Digest realm=\"r\"",
      "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256",
      "Digest realm=\"r\", nonce=\"n\", qop=\"auth-conf\"",
  };
  // The text is streamed into the message because the loop would otherwise not tell which of the
  // five was accepted.
  for (const char* t : refused) EXPECT_FALSE(DigestChallenge::parse(challengeOf(t)).has_value()) << t;
  // The accepted counterpart covers letter case and order: a lower-case scheme and an upper-case
  // TRUE are both understood, and auth is chosen although auth-int stands first in the list.
  auto c = DigestChallenge::parse(challengeOf("digest realm=\"r\", nonce=\"n\", stale=TRUE, qop=\"auth-int,auth\""));
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->stale);
  EXPECT_EQ(chooseQop(*c), Data("auth"));
}

// Checks the header as it goes on the wire, while the table above checks just the response value.
TEST(DigestCredentialsHeader, CarriesTheEchoedFieldsAndEscapesTheUser) {
  auto c = DigestChallenge::parse(challengeOf(
      "Digest realm=\"r\", nonce=\"n1\", opaque=\"op\", qop=\"auth\", algorithm=MD5"));
  ASSERT_TRUE(c);
  DigestAnswerInput in;
  // The name is a"b, with a quote inside. Written unescaped it would end the quoted string early
  // and spoil the parameters after it; the expected text is username="a\"b".
  in.user = "a\"b";
  in.password = "pw";
  in.method = "REGISTER";
  in.uri = "sip:example.org";
  in.cnonce = "cn";
  in.nonceCount = 3;
  Auth a = makeDigestCredentials(*c, in);
  Data text = a.valueText();
  EXPECT_EQ(a.scheme(), Data("Digest"));
  // Looks for each part by itself, so the order of the parameters is free, but the quoting is not:
  // qop, nc and algorithm must be bare, and qop="auth" in quotes would not match the part
  // qop=auth.
  for (const char* part : {"username=\"a\\\"b\"", "realm=\"r\"", "nonce=\"n1\"", "uri=\"sip:example.org\"",
                           "opaque=\"op\"", "qop=auth", "nc=00000003", "cnonce=\"cn\"", "algorithm=MD5"})
    EXPECT_NE(text.find(part), Data::npos) << part << " in " << text;
  // The written header parses back to the same fields.
  Auth back{Data(text)};
  // Comparing the response after a round trip shows that the escaped quote in the user name did
  // not shift the fields behind it.
  EXPECT_EQ(back.param("response"), a.param("response"));
  EXPECT_EQ(back.param("nc"), Data("00000003"));
}

TEST(DigestCredentialsHeader, UserhashHidesTheUserName) {
  auto c = DigestChallenge::parse(challengeOf(
      "Digest realm=\"http-auth@example.org\", nonce=\"n\", qop=auth, algorithm=SHA-256, userhash=true"));
  ASSERT_TRUE(c);
  DigestAnswerInput in;
  in.user = "Mufasa";
  in.password = "Circle of Life";
  in.method = "GET";
  in.uri = "/";
  in.cnonce = "c";
  Auth a = makeDigestCredentials(*c, in);
  EXPECT_EQ(a.param("username"), Data("a947aad205e80e429958a387394944c6b496301e79f89d35a4cc23b6ee12b5b6"));
  EXPECT_EQ(a.param("userhash"), Data("true"));
}

// A stored hash of "user:realm:password" can take the place of the password. It is bound to the
// realm it was made with, so it answers no other realm correctly.
TEST(DigestHash, A1HashStandsForThePassword) {
  auto c = DigestChallenge::parse(challengeOf("Digest realm=\"testrealm@host.com\", qop=auth, "
                                              "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\""));
  ASSERT_TRUE(c);
  DigestAnswerInput in;
  in.user = "Mufasa";
  in.password = digestHash(DigestAlgorithm::MD5, "Mufasa:testrealm@host.com:Circle Of Life");
  // Digest hashing works on lower-case hex text, so a hash stored in upper case has to be brought
  // to lower case before it is used. Without that step the response would differ from the one
  // expected below.
  in.password.uppercase();
  // Tells digestResponse to use the password field as H(A1) itself. Left unset, the 32 hex digits
  // would be hashed again as if they were a password.
  in.isA1Hash = true;
  in.method = "GET";
  in.uri = "/dir/index.html";
  in.cnonce = "0a4f113b";
  // The same value as in the rfc2617 row, which was computed from the plain password: both ways
  // must meet.
  EXPECT_EQ(digestResponse(*c, in, "auth"), Data("6629fae49393a05397450978507c4ef1"));
}

// --- ClientAuthManager -------------------------------------------------------------

std::unique_ptr<SipMessage> parseMsg(const std::string& text) {
  return SipMessage::parse(text.data(), text.size(), false);
}

// The base request of the manager tests. Its CSeq of 1 is what the expected 2 and 3 count from,
// and its Call-ID c1 and From tag a1 match the fixture's dialog set id. Several tests edit this
// text by searching for pieces such as "1 REGISTER" or by replacing its first eight characters, so
// a change here must keep those pieces.
const char* kRegister =
    "REGISTER sip:example.org SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
    "To: <sip:alice@example.org>\r\n"
    "From: <sip:alice@example.org>;tag=a1\r\n"
    "Call-ID: c1\r\n"
    "CSeq: 1 REGISTER\r\n"
    "Content-Length: 0\r\n\r\n";

// authLines holds whole header lines, each with its own line end, or nothing for a response
// without a challenge. Call-ID, tags and CSeq stay those of kRegister even when a test answers
// another method or another dialog set; the manager is told which set is meant by the id passed to
// handle.
std::unique_ptr<SipMessage> challenge(int code, const std::string& authLines) {
  std::string text = "SIP/2.0 " + std::to_string(code) + " Challenge\r\n"
                     "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
                     "To: <sip:alice@example.org>;tag=s1\r\n"
                     "From: <sip:alice@example.org>;tag=a1\r\n"
                     "Call-ID: c1\r\n"
                     "CSeq: 1 REGISTER\r\n" + authLines + "Content-Length: 0\r\n\r\n";
  return parseMsg(text);
}

// gtest builds a new fixture for every test, so the manager starts without state and the profile
// with one credential, for the realm example.org.
class AuthManagerTest : public ::testing::Test {
 protected:
  AuthManagerTest() {
    profile.setDigestCredential("example.org", "alice", "secret");
    request = parseMsg(kRegister);
  }
  UserProfile profile;
  ClientAuthManager manager;
  DialogSetId id{"c1", "a1"};
  // handle edits this message in place, so after a Retry it is the request to send again, with the
  // new credentials and the raised CSeq.
  std::unique_ptr<SipMessage> request;
};

// The basic path: a 401 comes in, handle finds the credential by realm, and the same message comes
// out ready to be sent again.
TEST_F(AuthManagerTest, RetryAddsCredentialsAndRaisesCSeq) {
  auto r = challenge(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n1\", qop=\"auth\"\r\n");
  ASSERT_EQ(manager.handle(id, profile, *request, *r), ClientAuthManager::Result::Retry);
  // A retry is a new transaction in the same sequence, so the number goes from 1 to 2. Sent again
  // with 1, it could be taken for the request already refused.
  EXPECT_EQ(request->header(h_CSeq).sequence(), 2u);
  ASSERT_TRUE(request->exists(h_Authorizations));
  ASSERT_EQ(request->header(h_Authorizations).size(), 1u);
  EXPECT_EQ(request->header(h_Authorizations).front().param("nc"), Data("00000001"));
  // A 401 is answered in Authorization; Proxy-Authorization belongs to a 407.
  EXPECT_FALSE(request->exists(h_ProxyAuthorizations));
  // The password itself never appears in the request.
  EXPECT_EQ(request->getEncoded().find("secret"), Data::npos);
}

// The challenge is kept under the dialog set id. A refresh is a different message with no
// credentials in it, and addAuthentication supplies them from that state before the server has to
// ask.
TEST_F(AuthManagerTest, LaterRequestsCountTheNonceUp) {
  auto r = challenge(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n1\", qop=auth\r\n");
  ASSERT_EQ(manager.handle(id, profile, *request, *r), ClientAuthManager::Result::Retry);
  auto refresh = parseMsg(kRegister);
  manager.addAuthentication(id, profile, *refresh);
  ASSERT_TRUE(refresh->exists(h_Authorizations));
  EXPECT_EQ(refresh->header(h_Authorizations).size(), 1u);
  // The retry used count 1 and the refresh uses 2. A server that tracks the count may refuse a
  // repeated one as a replay.
  EXPECT_EQ(refresh->header(h_Authorizations).front().param("nc"), Data("00000002"));
  // The client nonce stays the same for as long as the server's nonce is counted on.
  EXPECT_EQ(refresh->header(h_Authorizations).front().param("cnonce"),
            request->header(h_Authorizations).front().param("cnonce"));
}

// A plain challenge is answered without a client nonce; one with qop, even after a plain
// one, with a fresh nonce of 16 random bytes that its response is computed over.
TEST_F(AuthManagerTest, AClientNonceGoesOnlyWithAnAnswerThatUsesIt) {
  auto plain = challenge(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n1\"\r\n");
  ASSERT_EQ(manager.handle(id, profile, *request, *plain), ClientAuthManager::Result::Retry);
  EXPECT_FALSE(request->header(h_Authorizations).front().exists("cnonce"));
  EXPECT_FALSE(request->header(h_Authorizations).front().exists("qop"));

  // The second case has no qop but still needs a client nonce: in the MD5-sess form, H(A1) is
  // hashed again together with nonce and cnonce. That is why its qop is empty while a cnonce is
  // expected.
  const struct {
    const char* name;
    const char* challenge;
    const char* qop;
  } cases[] = {{"qop auth", "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n2\", qop=auth, stale=true\r\n",
                "auth"},
               {"MD5-sess", "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n3\", algorithm=MD5-sess, "
                            "stale=true\r\n",
                ""}};
  for (const auto& c : cases) {
    // Each after the plain one in a later request of its own: one request renews a realm once.
    request = parseMsg(kRegister);
    // Puts the answer to the previous challenge on the new request first, so handle meets a
    // request that already carries credentials, as a later request of the set would.
    manager.addAuthentication(id, profile, *request);
    auto r = challenge(401, c.challenge);
    ASSERT_EQ(manager.handle(id, profile, *request, *r), ClientAuthManager::Result::Retry) << c.name;
    const Auth& answer = request->header(h_Authorizations).front();
    ASSERT_TRUE(answer.exists("cnonce")) << c.name;
    const Data cnonce = answer.param("cnonce");
    // Sixteen bytes at two hex digits each give 32 characters.
    EXPECT_EQ(cnonce.size(), 32u) << c.name;
    // The response is computed a second time, from the challenge as received and the cnonce as
    // sent. This catches an answer that sends one client nonce and hashes another. The count is 1
    // because each case brings a new nonce.
    auto parsed = DigestChallenge::parse(r->header(h_WWWAuthenticates).front());
    ASSERT_TRUE(parsed) << c.name;
    DigestAnswerInput in;
    in.user = "alice";
    in.password = "secret";
    in.method = "REGISTER";
    in.uri = "sip:example.org";
    in.cnonce = cnonce;
    in.nonceCount = 1;
    EXPECT_EQ(answer.param("response"), digestResponse(*parsed, in, c.qop)) << c.name;
  }
}

// One request meets three challenges: n1 is answered, n2 is answered because stale=true says that
// only the nonce was at fault, and n3 without stale means that the credentials themselves were
// refused.
TEST_F(AuthManagerTest, SecondChallengeWithoutStaleIsRefusedWithStaleIsRetried) {
  auto first = challenge(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n1\"\r\n");
  ASSERT_EQ(manager.handle(id, profile, *request, *first), ClientAuthManager::Result::Retry);
  auto stale = challenge(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n2\", stale=true\r\n");
  ASSERT_EQ(manager.handle(id, profile, *request, *stale), ClientAuthManager::Result::Retry);
  // The answer to n2 replaces the one to n1. Were it added instead, the request would carry two
  // answers for one realm.
  EXPECT_EQ(request->header(h_Authorizations).size(), 1u);
  EXPECT_EQ(request->header(h_Authorizations).front().param("nonce"), Data("n2"));
  // Each of the two retries raised the CSeq by one, from 1 to 3.
  EXPECT_EQ(request->header(h_CSeq).sequence(), 3u);
  auto wrong = challenge(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n3\"\r\n");
  EXPECT_EQ(manager.handle(id, profile, *request, *wrong), ClientAuthManager::Result::Rejected);
}

// A registration's dialog set ends after its un-REGISTER: the next registration of the same
// address of record to the same registrar answers the last challenge at once, the nonce
// counted on from the last answer, and only one registration takes it. A registrar that has
// dropped that nonce is answered once more on its 401; a second 401 is a refusal. Another
// registrar, another address of record, and a request not a REGISTER are sent without.
TEST_F(AuthManagerTest, ANewRegistrationAnswersTheLastChallengeOfItsRegistrar) {
  auto r = challenge(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n1\", qop=auth\r\n");
  ASSERT_EQ(manager.handle(id, profile, *request, *r), ClientAuthManager::Result::Retry);
  auto removal = parseMsg(kRegister);
  manager.addAuthentication(id, profile, *removal);  // the un-REGISTER: nc 2
  // Ends the state under the old id, but the challenge stays available under registrar and address
  // of record. The un-REGISTER has to be counted before this call, or the next registration would
  // repeat its count.
  manager.dialogSetDestroyed(id);
  EXPECT_FALSE(manager.hasState(id));

  // Applies the changes one after the other, each to the first place found. A piece that is not in
  // the text makes replace throw out_of_range, so a change to kRegister shows up here at once.
  auto others = [](std::vector<std::pair<std::string, std::string>> changes) {
    std::string text = kRegister;
    for (const auto& [from, to] : changes) text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct {
    const char* name;
    std::string text;
  } without[] = {{"another registrar", others({{"REGISTER sip:example.org", "REGISTER sip:other.org"}})},
                 {"another address of record", others({{"To: <sip:alice@", "To: <sip:bob@"}})},
                 {"not a REGISTER", others({{"REGISTER sip:example.org", "OPTIONS sip:example.org"},
                                            {"1 REGISTER", "1 OPTIONS"}})}};
  for (const auto& c : without) {
    auto m = parseMsg(c.text);
    // These run while the kept answer is still waiting. If one of them took it wrongly, its own
    // check would fail, and the proper registration below would find nothing.
    manager.addAuthentication(DialogSetId{"c-other", "o1"}, profile, *m);
    EXPECT_FALSE(m->exists(h_Authorizations)) << c.name;
  }

  const DialogSetId next{"c2", "a2"};
  auto again = parseMsg(kRegister);
  manager.addAuthentication(next, profile, *again);
  ASSERT_TRUE(again->exists(h_Authorizations));
  // Refers into the message, whose header handle rewrites further down; the checks after that call
  // read the header anew.
  const Auth& answer = again->header(h_Authorizations).front();
  EXPECT_EQ(answer.param("nonce"), Data("n1"));
  // Count 1 went with the retry and 2 with the un-REGISTER, so this registration continues with 3.
  EXPECT_EQ(answer.param("nc"), Data("00000003"));
  EXPECT_EQ(answer.param("cnonce"), request->header(h_Authorizations).front().param("cnonce"));
  // The answer was handed over to the dialog set c2 and is no longer on offer. Two sets counting
  // from the same point would both send 00000003.
  auto beside = parseMsg(kRegister);
  manager.addAuthentication(DialogSetId{"c3", "a3"}, profile, *beside);
  EXPECT_FALSE(beside->exists(h_Authorizations)) << "two registrations counting one nonce";

  auto dropped = challenge(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n2\", qop=auth\r\n");
  // This 401 has no stale=true and still is not a refusal, because the answer it met was made for
  // an older challenge. The new nonce starts again at 1.
  ASSERT_EQ(manager.handle(next, profile, *again, *dropped), ClientAuthManager::Result::Retry);
  EXPECT_EQ(again->header(h_Authorizations).front().param("nonce"), Data("n2"));
  EXPECT_EQ(again->header(h_Authorizations).front().param("nc"), Data("00000001"));
  auto refused = challenge(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n3\", qop=auth\r\n");
  EXPECT_EQ(manager.handle(next, profile, *again, *refused), ClientAuthManager::Result::Rejected);
}

// A server that gives each nonce one answer, or lets it age out, challenges an answer made
// again for an earlier challenge with a new nonce and no stale=true: that is a new challenge,
// answered (nc 1 with the new nonce); only an answer made for the challenge just received,
// challenged again, is refused, and nothing of it is kept for a later request or the next
// registration to send. For a registrar's 401 and a proxy's 407 alike.
TEST_F(AuthManagerTest, AnAnswerMadeAgainMeetsANewChallengeAnsweredOnce) {
  for (const int code : {401, 407}) {
    SCOPED_TRACE(code);
    // A manager for each code, so that state left by the 401 round can't help or hinder the 407
    // round.
    ClientAuthManager fresh;
    const DialogSetId set{"c" + Data(code), "a1"};
    const std::string kind = code == 401 ? "WWW-Authenticate" : "Proxy-Authenticate";
    // Hides the function of the same name above: this one builds a whole response with the header
    // that fits the code, where that one builds just the header value.
    const auto challengeOf = [&](const char* nonce) {
      return challenge(code, kind + ": Digest realm=\"example.org\", nonce=\"" + nonce + "\", qop=auth\r\n");
    };
    // The return type is written out because a lambda would otherwise deduce Auth and return a
    // copy. The reference holds as long as the message does, and the header must exist, since
    // front() is called on it.
    const auto answerOf = [&](const SipMessage& m) -> const Auth& {
      return code == 401 ? m.header(h_Authorizations).front() : m.header(h_ProxyAuthorizations).front();
    };
    auto first = parseMsg(kRegister);
    ASSERT_EQ(fresh.handle(set, profile, *first, *challengeOf("n1")), ClientAuthManager::Result::Retry);
    // Each round is a new request that goes out with the answer to the previous nonce: the first
    // carries n1, is challenged with n2 and is answered with n2 at count 1. Its CSeq is 2 every
    // time, because each message starts at 1 and is retried once.
    for (const char* nonce : {"n2", "n3", "n4"}) {
      auto later = parseMsg(kRegister);
      fresh.addAuthentication(set, profile, *later);  // a refresh, a later request
      ASSERT_EQ(fresh.handle(set, profile, *later, *challengeOf(nonce)), ClientAuthManager::Result::Retry) << nonce;
      EXPECT_EQ(answerOf(*later).param("nonce"), Data(nonce));
      EXPECT_EQ(answerOf(*later).param("nc"), Data("00000001"));
      EXPECT_EQ(later->header(h_CSeq).sequence(), 2u);
    }
    auto refused = parseMsg(kRegister);
    fresh.addAuthentication(set, profile, *refused);
    ASSERT_EQ(fresh.handle(set, profile, *refused, *challengeOf("n5")), ClientAuthManager::Result::Retry);
    // The same message again, its answer to n5 just made: a further challenge can now only mean
    // that the credentials are wrong.
    EXPECT_EQ(fresh.handle(set, profile, *refused, *challengeOf("n6")), ClientAuthManager::Result::Rejected);
    auto after = parseMsg(kRegister);
    fresh.addAuthentication(set, profile, *after);
    EXPECT_FALSE(after->exists(h_Authorizations) || after->exists(h_ProxyAuthorizations));
    // Ending the set is the moment when a challenge would pass on to the next registration, so the
    // refused one must be gone by then as well.
    fresh.dialogSetDestroyed(set);
    auto next = parseMsg(kRegister);
    fresh.addAuthentication(DialogSetId{"c-next", "a2"}, profile, *next);
    EXPECT_FALSE(next->exists(h_Authorizations) || next->exists(h_ProxyAuthorizations));
  }
}

// Credentials withheld (the server refused them for good): no request of the identity
// answers a challenge with them, nor carries an answer made before, whatever its method;
// let go, they are answered again.
TEST_F(AuthManagerTest, WithheldCredentialsAnswerNothing) {
  for (const char* method : {"REGISTER", "SUBSCRIBE", "PUBLISH", "INVITE", "MESSAGE"}) {
    SCOPED_TRACE(method);
    ClientAuthManager fresh;
    const DialogSetId set{Data("c-") + method, "a1"};
    std::string text = kRegister;
    // The count of 8 is the length of REGISTER at the start of the request line. With that one
    // replaced, the search for the ten characters "1 REGISTER" below finds the CSeq, so both
    // places name the same method.
    text.replace(0, 8, method);
    text.replace(text.find("1 REGISTER"), 10, std::string("1 ") + method);
    auto request = parseMsg(text);
    ASSERT_TRUE(request);
    ASSERT_EQ(fresh.handle(set, profile, *request,
                           *challenge(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n1\"\r\n")),
              ClientAuthManager::Result::Retry);
    // The profile belongs to the fixture and is shared by all rounds. It has to be let go again
    // before the round ends, or the next method's first challenge would give NoCredentials.
    profile.setCredentialsWithheld(true);
    auto later = parseMsg(text);
    fresh.addAuthentication(set, profile, *later);
    EXPECT_FALSE(later->exists(h_Authorizations));
    EXPECT_EQ(fresh.handle(set, profile, *later,
                           *challenge(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n2\"\r\n")),
              ClientAuthManager::Result::NoCredentials);
    EXPECT_FALSE(later->exists(h_Authorizations));
    profile.setCredentialsWithheld(false);
    // The challenge n2 was left unanswered, so n3 is the first one this request answers and does
    // not count as a refusal.
    EXPECT_EQ(fresh.handle(set, profile, *later,
                           *challenge(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n3\"\r\n")),
              ClientAuthManager::Result::Retry);
    EXPECT_TRUE(later->exists(h_Authorizations));
  }
}

// A request that passes a proxy and then reaches a registrar needs both answers at once. Handling
// the second challenge must leave the first answer in place, each with the user name of its own
// realm.
TEST_F(AuthManagerTest, ProxyAndRegistrarCredentialsAreKeptApart) {
  profile.setDigestCredential("proxy.example.org", "alice-p", "pw2");
  auto p = challenge(407, "Proxy-Authenticate: Digest realm=\"proxy.example.org\", nonce=\"p1\"\r\n");
  ASSERT_EQ(manager.handle(id, profile, *request, *p), ClientAuthManager::Result::Retry);
  auto w = challenge(401, "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"w1\"\r\n");
  ASSERT_EQ(manager.handle(id, profile, *request, *w), ClientAuthManager::Result::Retry);
  ASSERT_TRUE(request->exists(h_ProxyAuthorizations));
  ASSERT_TRUE(request->exists(h_Authorizations));
  EXPECT_EQ(request->header(h_ProxyAuthorizations).front().param("username"), Data("alice-p"));
  EXPECT_EQ(request->header(h_Authorizations).front().param("username"), Data("alice"));
}

// The weaker algorithm is listed first, so taking the first usable challenge would fail here. One
// answer is sent for the realm, not one for each algorithm.
TEST_F(AuthManagerTest, StrongestAlgorithmOfARealmIsAnswered) {
  auto r = challenge(401,
                     "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n\", algorithm=MD5\r\n"
                     "WWW-Authenticate: Digest realm=\"example.org\", nonce=\"n\", algorithm=SHA-256\r\n");
  ASSERT_EQ(manager.handle(id, profile, *request, *r), ClientAuthManager::Result::Retry);
  ASSERT_EQ(request->header(h_Authorizations).size(), 1u);
  EXPECT_EQ(request->header(h_Authorizations).front().param("algorithm"), Data("SHA-256"));
}

// None of the first three responses may change the request: no credential for the realm, a 401
// without a challenge header, and a code that is no challenge. The CSeq still at 1 shows it.
TEST_F(AuthManagerTest, NoCredentialOrNoChallenge) {
  auto other = challenge(401, "WWW-Authenticate: Digest realm=\"elsewhere\", nonce=\"n\"\r\n");
  EXPECT_EQ(manager.handle(id, profile, *request, *other), ClientAuthManager::Result::NoCredentials);
  auto none = challenge(401, "");
  EXPECT_EQ(manager.handle(id, profile, *request, *none), ClientAuthManager::Result::NotAChallenge);
  auto notFound = challenge(404, "");
  EXPECT_EQ(manager.handle(id, profile, *request, *notFound), ClientAuthManager::Result::NotAChallenge);
  EXPECT_EQ(request->header(h_CSeq).sequence(), 1u);
  // A realm-less credential answers any realm.
  profile.setDigestCredential("", "any", "pw");
  // The very challenge that found no credential before is answered now, so the earlier
  // NoCredentials result was not remembered against the request.
  EXPECT_EQ(manager.handle(id, profile, *request, *other), ClientAuthManager::Result::Retry);
  manager.dialogSetDestroyed(id);
  EXPECT_FALSE(manager.hasState(id));
}

// --- The account's credentials and the host a request goes to -------------------

// A request of the account alice@example.org (outbound proxy proxy.example.org:5070, none
// taken when route is empty) to uri.
std::unique_ptr<SipMessage> accountRequest(const std::string& method, const std::string& uri,
                                           const std::string& route = "") {
  // To names a host that is neither the account's domain nor its proxy, so a decision to answer
  // can't come from there: it has to come from the request URI or the Route.
  return parseMsg(method + " " + uri + " SIP/2.0\r\n" +
                  "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n" +
                  (route.empty() ? std::string() : "Route: <" + route + ">\r\n") +
                  "To: <sip:x@elsewhere>\r\n"
                  "From: <sip:alice@example.org>;tag=a1\r\n"
                  "Call-ID: c1\r\n"
                  "CSeq: 1 " + method + "\r\n"
                  "Content-Length: 0\r\n\r\n");
}

// Unlike the fixture above, the credential here is bound to an account, with the address and the
// outbound proxy telling which servers may ask for it under a realm of another name.
class AccountAuthTest : public ::testing::Test {
 protected:
  AccountAuthTest() {
    profile.setAccountCredential(Uri("sip:alice@example.org"), "alice", "secret");
    profile.setOutboundProxy(Uri("sip:proxy.example.org:5070"));
  }
  UserProfile profile;
  ClientAuthManager manager;
};

// A challenge in a realm of another name is answered for a request sent to the account's
// domain or through its outbound proxy; sent straight to another host (by address or by
// name, or routed through one), every request kind, 401 and 407 alike, answers only the
// account's own realm and leaves the challenge to end the request.
TEST_F(AccountAuthTest, ARealmOfAnotherNameIsAnsweredOnlyByTheAccountsServers) {
  // The next hop decides, and a Route goes before the request URI. The third and fourth rows show
  // both directions: the account's own domain routed through another host is not answered, and a
  // foreign address routed through the account's proxy is.
  const struct {
    const char* method;
    const char* uri;
    const char* route;
    bool accountServer;
  } hops[] = {
      {"INVITE", "sip:x@127.0.0.5:5094", "", false},
      {"INVITE", "sip:x@foreign.example", "", false},
      {"INVITE", "sip:x@example.org", "sip:127.0.0.5:5094;lr", false},  // routed through another host
      {"INVITE", "sip:x@127.0.0.5:5094", "sip:proxy.example.org:5070;lr", true},
      {"INVITE", "sip:x@example.org", "", true},
      {"MESSAGE", "sip:x@127.0.0.5:5094", "", false},
      {"MESSAGE", "sip:x@example.org", "", true},
      {"SUBSCRIBE", "sip:x@foreign.example:5094", "", false},
      {"SUBSCRIBE", "sip:x@foreign.example", "sip:proxy.example.org:5070;lr", true},
      {"REFER", "sip:x@127.0.0.5:5094", "", false},
      {"PUBLISH", "sip:alice@foreign.example", "", false},
      {"OPTIONS", "sip:127.0.0.5:5094", "", false},
      {"INFO", "sip:x@127.0.0.5:5094", "", false},
      {"BYE", "sip:x@127.0.0.5:5094", "", false},
      {"NOTIFY", "sip:x@127.0.0.5:5094", "", false},
      {"BYE", "sip:x@127.0.0.5:5094", "sip:proxy.example.org:5070;lr", true},
  };
  for (const auto& h : hops) {
    for (const int code : {401, 407}) {
      // Serves as failure message and as part of the Call-ID, which gives each row and code a
      // dialog set of its own in the shared manager.
      const std::string where = std::string(h.method) + " " + h.uri + " via " + h.route + " " + std::to_string(code);
      const std::string header = code == 401 ? "WWW-Authenticate" : "Proxy-Authenticate";
      const auto answered = [&](const SipMessage& m) {
        return code == 401 ? m.exists(h_Authorizations) : m.exists(h_ProxyAuthorizations);
      };
      auto request = accountRequest(h.method, h.uri, h.route);
      auto foreign = challenge(code, header + ": Digest realm=\"foreign.example\", nonce=\"f1\", qop=auth\r\n");
      const DialogSetId id{"c-" + where, "a1"};
      EXPECT_EQ(manager.handle(id, profile, *request, *foreign),
                h.accountServer ? ClientAuthManager::Result::Retry : ClientAuthManager::Result::NoCredentials)
          << where;
      EXPECT_EQ(answered(*request), h.accountServer) << where;
      // A challenge that is not answered leaves the request as it was, with CSeq 1.
      EXPECT_EQ(request->header(h_CSeq).sequence(), h.accountServer ? 2u : 1u) << where;
      manager.dialogSetDestroyed(id);

      auto own = accountRequest(h.method, h.uri, h.route);
      // The second half of each round: the account's own realm is answered on every row, whichever
      // host asks.
      auto ownRealm = challenge(code, header + ": Digest realm=\"example.org\", nonce=\"o1\", qop=auth\r\n");
      const DialogSetId ownId{"o-" + where, "a1"};
      ASSERT_EQ(manager.handle(ownId, profile, *own, *ownRealm), ClientAuthManager::Result::Retry) << where;
      ASSERT_TRUE(answered(*own)) << where;
      const Auth& answer = code == 401 ? own->header(h_Authorizations).front() : own->header(h_ProxyAuthorizations).front();
      EXPECT_EQ(answer.param("username"), Data("alice")) << where;
      EXPECT_EQ(answer.param("realm"), Data("example.org")) << where;
      manager.dialogSetDestroyed(ownId);
    }
  }
}

// The outbound proxy's challenge in its own realm, kept for the dialog set, goes with later
// requests through the proxy, never with one the dialog sends straight to the peer (a proxy
// that did not record its route), nor into the answer to the peer's own challenge.
TEST_F(AccountAuthTest, AProxysRealmStaysOffRequestsStraightToThePeer) {
  const DialogSetId id{"c1", "a1"};
  auto invite = accountRequest("INVITE", "sip:x@127.0.0.5:5094", "sip:proxy.example.org:5070;lr");
  auto proxy = challenge(407, "Proxy-Authenticate: Digest realm=\"calls\", nonce=\"p1\", qop=auth\r\n");
  ASSERT_EQ(manager.handle(id, profile, *invite, *proxy), ClientAuthManager::Result::Retry);
  ASSERT_TRUE(invite->exists(h_ProxyAuthorizations));

  // Same dialog set and same route through the proxy, so the kept answer is added without another
  // challenge.
  auto routed = accountRequest("SUBSCRIBE", "sip:x@127.0.0.5:5094", "sip:proxy.example.org:5070;lr");
  manager.addAuthentication(id, profile, *routed);
  ASSERT_TRUE(routed->exists(h_ProxyAuthorizations));
  EXPECT_EQ(routed->header(h_ProxyAuthorizations).front().param("realm"), Data("calls"));

  // No Route this time, so the next hop is the address in the request URI and the proxy's answer
  // stays out, although it is still kept for this set.
  auto direct = accountRequest("SUBSCRIBE", "sip:x@127.0.0.5:5094");
  manager.addAuthentication(id, profile, *direct);
  EXPECT_FALSE(direct->exists(h_ProxyAuthorizations));

  auto peer = challenge(407, "Proxy-Authenticate: Digest realm=\"example.org\", nonce=\"q1\", qop=auth\r\n");
  ASSERT_EQ(manager.handle(id, profile, *direct, *peer), ClientAuthManager::Result::Retry);
  ASSERT_TRUE(direct->exists(h_ProxyAuthorizations));
  // Exactly one answer, for the peer's realm: answering the peer must not bring the kept "calls"
  // answer along.
  ASSERT_EQ(direct->header(h_ProxyAuthorizations).size(), 1u);
  EXPECT_EQ(direct->header(h_ProxyAuthorizations).front().param("realm"), Data("example.org"));
}

}  // namespace
}  // namespace sip
