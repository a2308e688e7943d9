// CGoogleAnalytics: the usage analytics behind the phone's "googleAnalytics". It builds
// Measurement Protocol hits (page views, screen views, events, timings), queues them and
// hands every "queueCount" of them to a send thread that posts them one by one over https.
// Off at every start; nothing of it is stored. Application thread only; the send threads
// work on their own copies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/framework/APIObject.h"
#include "app/framework/Persistent.h"
#include "app/framework/Property.h"

class IFeaturePermissionChecker;
class CGoogleAnalyticsSendThread;

class CGoogleAnalytics : public CPersistent, public CAPIObject, public IResettable {
 public:
  // features answers for "google_analytics"; not owned, may be null (then nothing is sent).
  explicit CGoogleAnalytics(IFeaturePermissionChecker* features);
  ~CGoogleAnalytics() override;

  using CPersistent::Persist;
  void Persist(PropertyBag& bag, bool save) override;
  void Reset() override;
  bool Apply(bool force) { return false; }

  bool SendPageView(const std::u16string& page, const std::u16string& title);
  bool SendScreenView(const std::u16string& screen);
  bool SendEvent(const std::u16string& category, const std::u16string& action, const std::u16string& label,
                 uint32_t value);
  bool SendTiming(const std::u16string& category, const std::u16string& variable, const std::u16string& label,
                  uint64_t time);
  bool FlushData();

  // The tracking identifier ("tid"); the build's by default.
  void SetTrackingId(const std::u16string& id) { trackingParameter_ = u"tid=" + id; }
  // The collect address: https, the analytics host, "/collect"; empty without a host.
  const std::u16string& GetCollectUrl() const { return collectUrl_; }
  size_t GetQueuedCount() const { return queue_.size(); }

  void APIApply(TAPIMethodContext& context) {}
  void APIFlushData(TAPIMethodContext& context);
  void APIPageViewHit(TAPIMethodContext& context);
  void APIScreenViewHit(TAPIMethodContext& context);
  void APIEventHit(TAPIMethodContext& context);
  void APITimingHit(TAPIMethodContext& context);

  CPropertyBoolean enabled{false};
  CPropertyIntegerBase<int> queueCount{0};

 private:
  std::u16string CommonParameters(const std::u16string& hitType) const;
  std::u16string ApplicationParameters() const;
  bool Queue(std::u16string payload);
  void OnSendDone(CGoogleAnalyticsSendThread* thread);

  IFeaturePermissionChecker* features_;  // not owned
  uint64_t group_;                       // the send threads' completion jobs carry it
  std::u16string trackingParameter_;
  std::u16string clientParameter_;  // empty: no identifier leaves the machine
  std::u16string versionParameter_ = u"v=1";
  std::u16string nameParameter_;
  std::u16string appVersionParameter_;
  std::u16string appIdParameter_;
  std::u16string installerParameter_;
  std::u16string collectUrl_;
  std::vector<std::u16string> queue_;
  std::vector<std::unique_ptr<CGoogleAnalyticsSendThread>> senders_;
};

CAPIClass* GetGoogleAnalyticsClass(uint64_t typeKey);
