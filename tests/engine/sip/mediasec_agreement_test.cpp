// The media security agreement of an account on real messages: what a REGISTER and an
// INVITE carry when forced, after a registrar's offer and when inactive, the offer recorded
// with its parameters from a 494 that lists another mechanism first, the rejection count
// that ends the retries, and responses without Security-Server.
#include "engine/sip/mediasec_agreement.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sip/message/HeaderAccess.h"
#include "sip/message/SipMessage.h"

namespace {

using qtx::MediasecAgreement;

std::unique_ptr<sip::SipMessage> Request(const std::string& method) {
  const std::string text = method + " sip:registrar.example SIP/2.0\r\n"
                           "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
                           "Max-Forwards: 70\r\n"
                           "To: <sip:alice@registrar.example>\r\n"
                           "From: <sip:alice@registrar.example>;tag=1\r\n"
                           "Call-ID: c1@a.example\r\n"
                           "CSeq: 1 " + method + "\r\nContent-Length: 0\r\n\r\n";
  return sip::SipMessage::parse(text.data(), text.size(), false);
}

std::unique_ptr<sip::SipMessage> Response(int code, const std::string& securityServer) {
  std::string text = "SIP/2.0 " + std::to_string(code) + " Answer\r\n"
                     "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK1\r\n"
                     "To: <sip:alice@registrar.example>;tag=2\r\n"
                     "From: <sip:alice@registrar.example>;tag=1\r\n"
                     "Call-ID: c1@a.example\r\nCSeq: 1 REGISTER\r\n";
  if (!securityServer.empty()) text += "Security-Server: " + securityServer + "\r\n";
  text += "Content-Length: 0\r\n\r\n";
  return sip::SipMessage::parse(text.data(), text.size(), false);
}

// The header's values as the request goes on the wire, read back.
std::vector<std::string> Wire(const sip::SipMessage& message, sip::Headers::Type type) {
  const sip::Data encoded = message.getEncoded();
  auto back = sip::SipMessage::parse(encoded.data(), encoded.size());
  std::vector<std::string> out;
  for (const sip::Data& v : back->getRawValues(type)) out.emplace_back(v.c_str());
  return out;
}

using Values = std::vector<std::string>;

TEST(MediasecAgreement, InactiveLeavesRequestsAlone) {
  MediasecAgreement agreement;
  auto reg = Request("REGISTER");
  agreement.DecorateRegister(*reg);
  auto invite = Request("INVITE");
  agreement.DecorateRequest(*invite);
  for (auto type : {sip::Headers::Require, sip::Headers::ProxyRequire, sip::Headers::SecurityClient,
                    sip::Headers::SecurityVerify}) {
    EXPECT_TRUE(Wire(*reg, type).empty());
    EXPECT_TRUE(Wire(*invite, type).empty());
  }
}

TEST(MediasecAgreement, ForcedRegisterOnceWithoutVerify) {
  MediasecAgreement agreement;
  agreement.SetForce(true);
  auto first = Request("REGISTER");
  agreement.DecorateRegister(*first);
  EXPECT_EQ(Wire(*first, sip::Headers::Require), Values{"sec-agree"});
  EXPECT_EQ(Wire(*first, sip::Headers::ProxyRequire), Values{"sec-agree"});
  EXPECT_EQ(Wire(*first, sip::Headers::SecurityClient), Values{"sdes-srtp;mediasec"});
  EXPECT_TRUE(Wire(*first, sip::Headers::SecurityVerify).empty());
  auto second = Request("REGISTER");
  agreement.DecorateRegister(*second);
  EXPECT_TRUE(Wire(*second, sip::Headers::Require).empty());
  // A reset (a new object) adds them again.
  agreement = MediasecAgreement();
  agreement.SetForce(true);
  auto third = Request("REGISTER");
  agreement.DecorateRegister(*third);
  EXPECT_EQ(Wire(*third, sip::Headers::Require), Values{"sec-agree"});
}

TEST(MediasecAgreement, OfferFromA494IsEchoedWithItsParameters) {
  MediasecAgreement agreement;
  agreement.OnResponse(*Response(494, "ipsec-3gpp;q=0.1, SDES-SRTP;q=0.5;mediasec"), true);
  EXPECT_TRUE(agreement.IsActive());
  EXPECT_EQ(agreement.GetRejections(), 1);
  EXPECT_TRUE(agreement.ShouldRetry());
  auto reg = Request("REGISTER");
  agreement.DecorateRegister(*reg);
  EXPECT_EQ(Wire(*reg, sip::Headers::Require), Values{"sec-agree"});
  EXPECT_EQ(Wire(*reg, sip::Headers::ProxyRequire), Values{"sec-agree"});
  EXPECT_EQ(Wire(*reg, sip::Headers::SecurityClient), Values{"sdes-srtp;mediasec"});
  EXPECT_EQ(Wire(*reg, sip::Headers::SecurityVerify), Values{"SDES-SRTP;q=0.5;mediasec"});
  // A second counted rejection ends the retries.
  agreement.OnResponse(*Response(494, "sdes-srtp;q=0.5"), true);
  EXPECT_FALSE(agreement.ShouldRetry());

  // Every INVITE echoes the offer, without Require.
  auto invite = Request("INVITE");
  agreement.DecorateRequest(*invite);
  EXPECT_TRUE(Wire(*invite, sip::Headers::Require).empty());
  EXPECT_EQ(Wire(*invite, sip::Headers::ProxyRequire), Values{"sec-agree"});
  EXPECT_EQ(Wire(*invite, sip::Headers::SecurityClient), Values{"sdes-srtp;mediasec"});
  EXPECT_EQ(Wire(*invite, sip::Headers::SecurityVerify), Values{"sdes-srtp;q=0.5"});
}

TEST(MediasecAgreement, CountingAndResponsesWithoutTheHeader) {
  MediasecAgreement agreement;
  // No Security-Server: nothing moves, whatever the status.
  for (int code : {494, 421, 401, 200}) agreement.OnResponse(*Response(code, ""), true);
  EXPECT_EQ(agreement.GetRejections(), 0);
  EXPECT_FALSE(agreement.IsActive());
  // Not counted unless asked, and only 494 and 421 count.
  agreement.OnResponse(*Response(494, "sdes-srtp"), false);
  agreement.OnResponse(*Response(403, "sdes-srtp"), true);
  EXPECT_EQ(agreement.GetRejections(), 0);
  agreement.OnResponse(*Response(421, "digest"), true);
  EXPECT_EQ(agreement.GetRejections(), 1);
}

// Forced and already requested: a later offer is recorded for Security-Verify but is no
// reason to retry a registration.
TEST(MediasecAgreement, OfferAfterTheForcedRegisterIsOnlyRecorded) {
  MediasecAgreement agreement;
  agreement.SetForce(true);
  auto reg = Request("REGISTER");
  agreement.DecorateRegister(*reg);
  agreement.OnResponse(*Response(494, "sdes-srtp;mediasec"), true);
  EXPECT_FALSE(agreement.ShouldRetry());
  auto invite = Request("INVITE");
  agreement.DecorateRequest(*invite);
  EXPECT_EQ(Wire(*invite, sip::Headers::SecurityVerify), Values{"sdes-srtp;mediasec"});
}

}  // namespace
