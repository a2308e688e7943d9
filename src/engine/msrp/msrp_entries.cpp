// The MSRP entries of the function table (msrp_entries.h): each checks that the engine runs
// and hands the request to the MSRP side; nothing throws across the C interface.
#include "engine/msrp/msrp_entries.h"

#include "engine/msrp/msrp_entry_frame.h"

extern "C" {

qtx_result qtxSetMsrpTcpPort(int port) {
  QTX_ENTRY_REQUIRE_INIT("SetMsrpTcpPort");
  return MSRP_ENTRY_FORWARD("SetMsrpTcpPort", SetTcpPort(port));
}

}  // extern "C"
