// The bundled command; see audio_commands.h.
#include "engine/audio/audio_commands.h"

#include "engine/audio/audio_log.h"

namespace qtx::audio {

MultiCommand::MultiCommand(bool ser) : ser_(ser) {
  AUDIO_LOG_DEBUG("MultiCommand " << Addr(this) << " ser= " << (ser ? 1 : 0));
}

MultiCommand::~MultiCommand() {
  AUDIO_LOG_DEBUG("~MultiCommand " << Addr(this));
  commands_.clear();
}

void MultiCommand::Add(const AutoPtr<Command>& command) {
  if (command) commands_.push_back(command);
}

void MultiCommand::Execute() {
  for (auto& c : commands_) c->Execute();
}

void MultiCommand::Cancel() {
  for (auto& c : commands_) c->Cancel();
}

void MultiCommand::Final() {
  for (auto& c : commands_) c->Final();
}

}  // namespace qtx::audio
