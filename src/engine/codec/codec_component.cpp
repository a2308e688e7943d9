// Start-up component of the codec registry (runs on the host's thread under the lifecycle
// mutex, see engine/core/engine_components.h).
#include "engine/codec/codec_component.h"

#include "engine/codec/codec_manager.h"
#include "engine/codec/user_codec_list.h"

namespace qtx {
namespace {

class CodecComponent : public EngineComponent {
 public:
  int Start(const EngineStartParams&) override {
    CodecManager::GetInstance().EnsureCodecsRegistered();
    return 0;
  }
  void Stop() override { UserCodecList::Default().Clear(); }
};

}  // namespace

std::unique_ptr<EngineComponent> CreateCodecComponent() { return std::make_unique<CodecComponent>(); }

}  // namespace qtx
