// The usage analytics object: its API, the hit builders and the flush.
#include "app/analytics/GoogleAnalytics.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "app/analytics/GoogleAnalyticsSendThread.h"
#include "app/features/FeaturePermissionsManager.h"
#include "app/framework/APIClass.h"
#include "app/framework/APIProviderManager.h"
#include "app/framework/AppLog.h"
#include "app/framework/TextConvert.h"

#ifndef VORLAN_ANALYTICS_HOST
#define VORLAN_ANALYTICS_HOST ""
#endif
#ifndef VORLAN_ANALYTICS_TRACKING_ID
#define VORLAN_ANALYTICS_TRACKING_ID ""
#endif

namespace {
constexpr const char* kSource = "GoogleAnalytics";

// The collector: the environment's VORLAN_ANALYTICS_HOST, else the build's; always https.
std::u16string CollectUrl() {
  std::string host = VORLAN_ANALYTICS_HOST;
  if (const char* env = std::getenv("VORLAN_ANALYTICS_HOST")) host = env;
  if (host.empty()) return {};
  if (host.find('/') != std::string::npos || host.find('@') != std::string::npos) {
    LogApp(kSource, __LINE__, eLogLevelError, u"VORLAN_ANALYTICS_HOST is no host name; analytics send nothing");
    return {};
  }
  return UTF8ToU16("https://" + host + "/collect");
}

std::u16string Decimal(uint64_t value) { return UTF8ToU16(std::to_string(value)); }
}  // namespace

CGoogleAnalytics::CGoogleAnalytics(IFeaturePermissionChecker* features)
    : CAPIObject(GetGoogleAnalyticsClass(APITypeKey<CGoogleAnalytics>())), features_(features),
      group_(NewTimerGroupKey()), trackingParameter_(u"tid=" + UTF8ToU16(VORLAN_ANALYTICS_TRACKING_ID)),
      nameParameter_(u"an=" + U16URLEncode(u"Vorlan5")), appVersionParameter_(u"av=" + U16URLEncode(u"5.6.13")),
      appIdParameter_(u"aid=" + U16URLEncode(u"Vorlan5")),
      installerParameter_(u"aiid=" + U16URLEncode(u"Vorlan5 5.6.13 for Linux 64bit")), collectUrl_(CollectUrl()) {
  CGoogleAnalytics::Reset();
}

CGoogleAnalytics::~CGoogleAnalytics() {
  FlushData();
  // Every thread is asked first, so that they end together after their current request.
  for (auto& sender : senders_) sender->Stop();
  while (!senders_.empty()) senders_.pop_back();
  RemoveTimerEventsByGroup(group_);
}

void CGoogleAnalytics::Persist(PropertyBag& bag, bool save) {
  enabled = CPropertyBoolean(false);
  queueCount.Persist(bag, u"queue_message_count", save, false);
  CPersistent::Persist(bag, save);
}

void CGoogleAnalytics::Reset() {
  enabled = CPropertyBoolean(false);
  queueCount = CPropertyIntegerBase<int>(10);
}

std::u16string CGoogleAnalytics::CommonParameters(const std::u16string& hitType) const {
  return u"t=" + hitType + u"&" + versionParameter_ + u"&" + trackingParameter_ + u"&" + clientParameter_;
}

std::u16string CGoogleAnalytics::ApplicationParameters() const {
  return nameParameter_ + u"&" + appVersionParameter_ + u"&" + appIdParameter_ + u"&" + installerParameter_;
}

bool CGoogleAnalytics::Queue(std::u16string payload) {
  queue_.push_back(std::move(payload));
  if (static_cast<uint64_t>(queue_.size()) >= static_cast<uint64_t>(static_cast<int64_t>(queueCount.GetValue())))
    FlushData();
  return true;
}

bool CGoogleAnalytics::SendPageView(const std::u16string& page, const std::u16string& title) {
  if (!enabled.GetValue()) return false;
  return Queue(CommonParameters(u"pageview") + u"&dp=" + U16URLEncode(page) + u"&dt=" + U16URLEncode(title));
}

bool CGoogleAnalytics::SendScreenView(const std::u16string& screen) {
  if (!enabled.GetValue()) return false;
  return Queue(CommonParameters(u"screenview") + u"&" + ApplicationParameters() + u"&cd=" + U16URLEncode(screen));
}

bool CGoogleAnalytics::SendEvent(const std::u16string& category, const std::u16string& action,
                                 const std::u16string& label, uint32_t value) {
  if (!enabled.GetValue()) return false;
  return Queue(CommonParameters(u"event") + u"&" + ApplicationParameters() + u"&ec=" + U16URLEncode(category) +
               u"&ea=" + U16URLEncode(action) + u"&el=" + U16URLEncode(label) + u"&ev=" + Decimal(value));
}

bool CGoogleAnalytics::SendTiming(const std::u16string& category, const std::u16string& variable,
                                  const std::u16string& label, uint64_t time) {
  if (!enabled.GetValue()) return false;
  return Queue(CommonParameters(u"timing") + u"&" + ApplicationParameters() + u"&utc=" + U16URLEncode(category) +
               u"&utv=" + U16URLEncode(variable) + u"&utl=" + U16URLEncode(label) + u"&utt=" + Decimal(time));
}

bool CGoogleAnalytics::FlushData() {
  if (!enabled.GetValue()) return false;
  const bool allowed = features_ != nullptr && features_->IsFeatureEnabled(u"google_analytics");
  if (allowed && !queue_.empty() && !collectUrl_.empty()) {
    const uint64_t group = group_;
    auto sender = std::make_unique<CGoogleAnalyticsSendThread>(
        collectUrl_, queue_, [this, group](CGoogleAnalyticsSendThread* done) {
          CAPIProviderManager::GetInstance().GetScheduler().AddEventIn(
              [this, done] { OnSendDone(done); }, std::chrono::milliseconds(0), group, u"Analytics send completion");
        });
    if (sender->Start()) senders_.push_back(std::move(sender));
  }
  queue_.clear();
  return true;
}

void CGoogleAnalytics::OnSendDone(CGoogleAnalyticsSendThread* thread) {
  auto it = std::find_if(senders_.begin(), senders_.end(), [thread](const auto& s) { return s.get() == thread; });
  if (it != senders_.end()) senders_.erase(it);
}

void CGoogleAnalytics::APIFlushData(TAPIMethodContext& context) { context.result = CVariant(FlushData() ? 0 : 1); }

void CGoogleAnalytics::APIPageViewHit(TAPIMethodContext& context) {
  if (int code = context.CheckArguments(2, {CVariant::STRING, CVariant::STRING})) {
    context.result = CVariant(code);
    return;
  }
  context.result = CVariant(SendPageView(context.arguments[0].GetText(), context.arguments[1].GetText()) ? 0 : 1);
}

void CGoogleAnalytics::APIScreenViewHit(TAPIMethodContext& context) {
  if (int code = context.CheckArguments(1, {CVariant::STRING})) {
    context.result = CVariant(code);
    return;
  }
  context.result = CVariant(SendScreenView(context.arguments[0].GetText()) ? 0 : 1);
}

void CGoogleAnalytics::APIEventHit(TAPIMethodContext& context) {
  if (int code = context.CheckArguments(4, {CVariant::STRING, CVariant::STRING, CVariant::STRING, CVariant::LONG})) {
    context.result = CVariant(code);
    return;
  }
  uint32_t value = 0;
  if (!context.IntegerArgument(3, value)) return;
  const auto& a = context.arguments;
  context.result = CVariant(SendEvent(a[0].GetText(), a[1].GetText(), a[2].GetText(), value) ? 0 : 1);
}

void CGoogleAnalytics::APITimingHit(TAPIMethodContext& context) {
  if (int code = context.CheckArguments(4, {CVariant::STRING, CVariant::STRING, CVariant::STRING, CVariant::LONG})) {
    context.result = CVariant(code);
    return;
  }
  const auto& a = context.arguments;
  context.result = CVariant(SendTiming(a[0].GetText(), a[1].GetText(), a[2].GetText(), a[3].GetNumber()) ? 0 : 1);
}

namespace {
constexpr uint64_t kLongestTime = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}  // namespace

CAPIClass* GetGoogleAnalyticsClass(uint64_t typeKey) {
  static std::unique_ptr<CAPIClass> owner;
  if (owner) return owner.get();
  owner = std::make_unique<CAPIClass>(typeKey);
  CAPIClass* c = owner.get();
  using T = CGoogleAnalytics;
  c->AddProperty(u"enabled", new CAccessorBasic<T, CPropertyBoolean>(&T::enabled));
  c->AddProperty(u"queueCount", new CAccessorBasic<T, CPropertyIntegerBase<int>>(&T::queueCount, eAccessReadOnly));
  c->AddMethod(u"apply", new CMethod<T>(&T::APIApply));
  c->AddMethod(u"flushData", new CMethod<T>(&T::APIFlushData));
  c->AddMethod(u"pageViewHit", new CMethod<T>(&T::APIPageViewHit));
  c->AddMethod(u"screenViewHit", new CMethod<T>(&T::APIScreenViewHit));
  c->AddMethod(u"eventHit", new CMethod<T>(&T::APIEventHit), {IntegerAt<uint32_t>(3)});
  // A time is not negative: -1 went out as 18446744073709551615 ms.
  c->AddMethod(u"timingHit", new CMethod<T>(&T::APITimingHit), {{3, {0, kLongestTime}}});
  AddCommonMethods<T>(c);
  return c;
}
