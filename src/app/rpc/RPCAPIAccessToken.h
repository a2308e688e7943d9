// The access tokens of the JSON-RPC API server: one named token (CRPCAPIAccessToken) and the
// persisted list of them (CRPCAPIAccessTokens), the "access_tokens" child of the section
// "rpc_api" of Config.xml. A remote client authenticates with any listed value. Application
// thread only.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/RefCount.h"
#include "app/framework/RefCountPtrVector.h"

// A fresh token value: "V" and 128 bits of the system's cryptographic generator as 32
// lowercase hex digits. Empty only when the generator is unavailable.
std::u16string GenerateAccessToken();

class CRPCAPIAccessToken : public TRefCount, public CPersistent, public IResettable {
 public:
  // The list's factory: name and value empty until loaded.
  CRPCAPIAccessToken() = default;
  // A named token with a fresh value.
  explicit CRPCAPIAccessToken(const std::u16string& tokenName);

  using CPersistent::Persist;
  // "name" then "token"; a token loaded without a value gets a fresh one.
  void Persist(PropertyBag& bag, bool save) override;
  // Empties the name and draws a fresh value.
  void Reset() override;

  CPropertyString name;  // any text; need not be unique
  CPropertyIdent token;  // held and stored as written, so the user can read it
};

class CRPCAPIAccessTokens : public TPersistentRefCountPtrVector<CRPCAPIAccessToken> {
 public:
  CRPCAPIAccessTokens() = default;
  CRPCAPIAccessTokens(const CRPCAPIAccessTokens&) = delete;
  CRPCAPIAccessTokens& operator=(const CRPCAPIAccessTokens&) = delete;

  using CPersistent::Persist;
  // Repeated "access_token" elements in list order. A load that finds the element replaces
  // the list (appending to it would grow the list by the file's tokens on every load); any
  // load that leaves the list empty adds the token "default" with a fresh value.
  void Persist(PropertyBag& bag, bool save) override;
  // The token list's reset: releases every token.
  void Clear() { TRefCountPtrVector<CRPCAPIAccessToken>::Clear(); }
  // True when some listed value equals presented exactly (case-sensitive, untrimmed). An
  // empty presented text or an empty listed value never matches. Any thread: while the phone
  // starts a connection's reader asks, beside a load (the provisioning document's) on the
  // application thread.
  bool Accepts(const std::u16string& presented) const;
  // True once after a load made the token "default": no client knows it until it is written.
  bool TakeMadeDefault() { return madeDefault_.exchange(false); }

 private:
  mutable std::mutex mutex_;  // a load against Accepts
  std::atomic<bool> madeDefault_{false};
};
