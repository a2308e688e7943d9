// The transcription client's engine component (narvio_component.h).
#include "engine/narvio/narvio_component.h"

#include "engine/narvio/narvio_service.h"

namespace qtx::narvio {

namespace {

class NarvioComponent : public EngineComponent {
 public:
  int Start(const EngineStartParams&) override { return 0; }
  void Stop() override {
    Service& service = Service::GetInstance();
    if (service.GetState() != Service::Initial) service.Destroy();
  }
};

}  // namespace

std::unique_ptr<EngineComponent> CreateNarvioComponent() { return std::make_unique<NarvioComponent>(); }

}  // namespace qtx::narvio
