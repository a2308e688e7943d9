// The five ZRTP algorithm kinds an account's ZRTP settings order (RFC 6189 hash, cipher,
// SRTP auth tag, key agreement and SAS rendering) and their display texts. The values are
// the engine's indexes into its own algorithm tables; each table's rows stand in the order
// the default lists are built in, which is not value order for every kind.
#pragma once

#include "app/framework/PropertyEnum.h"

enum eZRTPHashAlgorithm_tag : int { EZRTP_HASH_S256 = 0, EZRTP_HASH_S384 = 1 };
enum eZRTPCipherAlgorithm_tag : int { EZRTP_CIPHER_AES1 = 0, EZRTP_CIPHER_AES2 = 1, EZRTP_CIPHER_AES3 = 2 };
enum eZRTPKeyAgreement_tag : int { EZRTP_KEY_DH3K = 0, EZRTP_KEY_DH2K = 1, EZRTP_KEY_EC25 = 2, EZRTP_KEY_EC38 = 3 };
enum eZRTPSASEncoding_tag : int { EZRTP_SAS_B32 = 0, EZRTP_SAS_B256 = 1 };
enum eZRTPAuthTag_tag : int { EZRTP_AUTH_HS32 = 0, EZRTP_AUTH_HS80 = 1 };

struct CPropertyZRTPHashAlgorithmStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyZRTPCipherAlgorithmStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyZRTPKeyAgreementStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyZRTPSASEncodingStrings {
  static const TEnumTuples& ENUMTuples();
};
struct CPropertyZRTPAuthTagStrings {
  static const TEnumTuples& ENUMTuples();
};

using CPropertyZRTPHashAlgorithm = TPropertyTextEnum<CPropertyZRTPHashAlgorithmStrings, eZRTPHashAlgorithm_tag,
                                                     static_cast<eZRTPHashAlgorithm_tag>(0)>;
using CPropertyZRTPCipherAlgorithm = TPropertyTextEnum<CPropertyZRTPCipherAlgorithmStrings, eZRTPCipherAlgorithm_tag,
                                                       static_cast<eZRTPCipherAlgorithm_tag>(0)>;
using CPropertyZRTPAuthTag =
    TPropertyTextEnum<CPropertyZRTPAuthTagStrings, eZRTPAuthTag_tag, static_cast<eZRTPAuthTag_tag>(0)>;
using CPropertyZRTPKeyAgreement =
    TPropertyTextEnum<CPropertyZRTPKeyAgreementStrings, eZRTPKeyAgreement_tag, static_cast<eZRTPKeyAgreement_tag>(0)>;
using CPropertyZRTPSASEncoding =
    TPropertyTextEnum<CPropertyZRTPSASEncodingStrings, eZRTPSASEncoding_tag, static_cast<eZRTPSASEncoding_tag>(0)>;
