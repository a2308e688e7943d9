// narvio::Service (narvio_service.h).
#include "engine/narvio/narvio_service.h"

#include "utils/base/logger.h"

#define NARVIO_LOG(level, expr) QTX_LOG("WRAPPER", ::qtx::utils::logger::level, expr)

namespace qtx::narvio {

Service& Service::GetInstance() {
  static Service service;
  return service;
}

int Service::CallUpdate(const CallData& update, uint64_t*) {
  NARVIO_LOG(kError, "CallUpdate: no transcription service, callId= " << update.callId);
  return -2;
}

int Service::RecordingUpdate(const RecordingData& update, uint64_t*) {
  NARVIO_LOG(kError, "RecordingUpdate: no transcription service, callId= " << update.callId);
  return -2;
}

}  // namespace qtx::narvio
