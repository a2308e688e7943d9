// COpenURLOnEventItem: one URL action, what runs it (a call event or a presence state), how
// (open a URL, start a program, send a REST request) and the text with its placeholders. One
// element "open_url_on_event_item" of its list's section; an API object. Application thread
// only; only its REST requests run on threads of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/account/AccountEnums.h"
#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"
#include "app/framework/PropertyEnum.h"
#include "app/framework/RefCount.h"

class CCall;
class COpenURLHTTPRequestAsync;

// The URL hooks' value sets and text tables (app/accounts/OptionEnums.h, which only sources
// include).
enum eOpenURLMethod_tag : int;
enum eOpenURLType_tag : int;
enum eOpenURLCallState_tag : int;
enum eOpenURLCallDir_tag : int;
struct CPropertyOpenURLMethodStrings;
struct CPropertyOpenURLTypeStrings;
struct CPropertyOpenCallStateURLStrings;
struct CPropertyOpenCallDirURLStrings;

using TPropertyOpenURLType = TPropertyTextEnum<CPropertyOpenURLTypeStrings, eOpenURLType_tag, (eOpenURLType_tag)0>;
using TPropertyOpenURLCallState =
    TPropertyTextEnum<CPropertyOpenCallStateURLStrings, eOpenURLCallState_tag, (eOpenURLCallState_tag)0>;
using TPropertyOpenURLCallDir =
    TPropertyTextEnum<CPropertyOpenCallDirURLStrings, eOpenURLCallDir_tag, (eOpenURLCallDir_tag)0>;
using TPropertyOpenURLMethod =
    TPropertyTextEnum<CPropertyOpenURLMethodStrings, eOpenURLMethod_tag, (eOpenURLMethod_tag)0>;

class COpenURLOnEventItem : public CPhoneAwareClass, public CPersistent, public CAPIObject, public IResettable {
 public:
  using Requests = std::vector<std::unique_ptr<COpenURLHTTPRequestAsync>>;

  explicit COpenURLOnEventItem(CPhone* phone);
  // Cancels the REST requests still in flight, then waits for each to end.
  ~COpenURLOnEventItem() override;
  COpenURLOnEventItem(const COpenURLOnEventItem&) = delete;
  COpenURLOnEventItem& operator=(const COpenURLOnEventItem&) = delete;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override;

  // Runs the action once for an event: the call of a call event, or the active call (or
  // none) of a presence change (OpenURLOnEventExecute.cpp).
  void Execute(CCall* call);
  // The REST requests in flight, in the order they were started.
  size_t GetRequestCount() const { return requests_->size(); }

  TPropertyOpenURLType type;
  TPropertyOpenURLCallState callState;
  TPropertyOpenURLCallDir callDir;
  TPropertyProfileState presence;
  TPropertyOpenURLMethod method;
  CPropertyString URL;     // the URL, command line or REST URL, with placeholders
  CPropertyString filter;  // ECMAScript expression searched in the call's number

 private:
  bool Fires(CCall* call) const;
  bool PassesFilter(const CCall& call) const;
  void FillPlaceholders(std::u16string& text, const CCall& call) const;
  void StartRequest(const std::u16string& url);

  // Shared only so that a finished request's completion, queued on the application thread,
  // can tell whether the action (and so the request) still exists.
  std::shared_ptr<Requests> requests_;
};

CAPIClass* GetOpenURLOnEventItemClass(uint64_t typeKey);
