// Names of the event codes and states, as they appear in the library's log lines.
#include "iax2/iax2.h"

namespace iax2 {
namespace {

const char* const kEventNames[] = {
    "REGREQ", "REGAUTH", "REGACK", "REGREL", "REGREJ", "HANGUP", "NEW", "NEWVALIDCRED",
    "NEWNOAUTH", "NEWNOTAUTH", "REJECT", "BUSY", "CONGESTION", "CALLTOKEN", "AUTHREQ",
    "AUTHREP", "ACCEPT", "ANSWER", "PROGRESS", "PROCEEDING", "RINGING", "QUELCH", "UNQUELCH",
    "HOLD", "UNHOLD", "KEYRAD", "UNKEYRAD", "FLASHHOOK", "LAGRQ", "LAGRP", "PING", "POKE",
    "PONG", "TRANSFER", "TXREQ", "TXCNT", "TXACC", "TXREADY", "TXMEDIA", "TXREL", "TXREJ",
    "INVAL", "OPTION", "VNAK", "ACK", "UNSUPPORT", "FTDTMF", "FTVOICE", "FTVIDEO", "FTCTRL",
    "FTNULL", "FTIAX2CTRL", "FTTEXT", "FTIMAGE", "FTHTML", "FTCOMFORT", "DESYNC", "OLDFRAME",
    "BADFRAME", "NOTCTRL", "DUMMY", "REGINITCMD", "REGRELCMD", "REGTIMEOUT", "CALLSTARTCMD",
    "CALLFINISHCMD", "CALLSENDPROCCMD", "CALLSENDRINGCMD", "CALLACCEPTCMD", "CALLANSWERCMD",
    "CALLBUSYCMD", "CALLQUELCHCMD", "CALLUNQUELCHCMD", "CALLREJECTCMD", "CALLTRANSFERCMD",
    "CALLRMNEWCMD", "CALLINVALCMD", "FTDTMFCMD", "FTVOICECMD", "FTVIDEOCMD", "FTTEXTCMD",
    "FTIMAGECMD", "FTHTMLCMD", "FTCOMFORTCMD", "TIMEOUTCMD", "IGNORECMD", "TXCNTCMD",
    "TXRDYCMD", "TXREJCMD", "TXREQCMD", "TXRELCMD", "TRANSFERACK", "RELCDSCCMD", "USERCMD",
    "GLARECMD", "GLAREENDCMD", "GLAREQUEUECMD", "UNKNOWNERRORCMD", "QUITCMD", "ANY_CMD",
    "INVALID"};
static_assert(sizeof(kEventNames) / sizeof(kEventNames[0]) == INVALID + 1);

const char* const kStateNames[] = {"UNREG",   "REGSENT", "REG",     "RELEASE", "NOAUTH",
                                   "REJECTED", "INITIAL", "WAITING", "LINKED",  "UP",
                                   "REQUEST", "CNTSENT", "RDY",     "ANY_STATE",
                                   "INVALID_STATE"};
static_assert(sizeof(kStateNames) / sizeof(kStateNames[0]) == INVALID_STATE + 1);

}  // namespace

const char* event_name(int code) {
  return code >= 0 && code <= INVALID ? kEventNames[code] : "?";
}

const char* state_name(int state) {
  return state >= 0 && state <= INVALID_STATE ? kStateNames[state] : "?";
}

}  // namespace iax2
