// Storage of the process's function table (EngineTable.h).
#include "app/glue/EngineTable.h"

namespace XWrapperImp {

void CEngineTable::Reset(int32_t version) {
  for (qtx_slot& slot : slots_) slot = nullptr;
  qtx::WriteTableVersion(slots_, version);
}

CEngineTable& Engine() {
  static CEngineTable table;
  return table;
}

}  // namespace XWrapperImp
