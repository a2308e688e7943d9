// The MSRP library's log subsystem.
#include "msrp/msrp_log.h"

namespace msrp {

sip::Subsystem& MsrpLog() {
  static sip::Subsystem subsystem("MSRP:STACK");
  return subsystem;
}

}  // namespace msrp
