// The DH-mode and multistream state machines of a ZRTP session (state_machine.h).
#include "zrtp/state_machine.h"

#include <exception>

#include "zrtp/codes.h"
#include "zrtp/crypto.h"
#include "zrtp/message.h"
#include "zrtp/session.h"

namespace zrtp {
namespace state {
namespace {

using S = StateId;
using E = Event;

bool HelloAgreed(Session& s) { return s.algorithm_negotiation(); }
bool IsInitiator(Session& s) { return s.isInitiator(); }
bool IsResponder(Session& s) { return s.isResponder(); }
// A Conf2ACK before any Confirm1 is no answer to ours: it is forgotten, or the real one
// would count as its repeat and the exchange could never complete.
bool HasConfirm1(Session& s) {
  if (s.hasPeerConfirm1()) return true;
  s.erasePeerMessage(kConf2ACK);
  return false;
}

void SendHello(Session& s) { s.SendHello(); }
void SendHelloACK(Session& s) { s.SendHelloACK(); }
void SendACKCommit(Session& s) {
  s.SendHelloACK();
  s.SendCommit();
}
void SendCommitDH(Session& s) {
  s.SendHelloACKOnce();
  s.SendCommit();
}
void SendCommitMult(Session& s) { s.SendCommit(); }
void SendDHPart1(Session& s) { s.SendDHPart1(); }
void SendDHPart2(Session& s) { s.SendDHPart2(); }
void SendConfirm1(Session& s) { s.SendConfirm1(); }
void SendConfirm2(Session& s) { s.SendConfirm2(); }
// Completion only when the step succeeded: a failed MAC or an aborted exchange keys nothing.
void SendConf2ACK(Session& s) {
  if (s.SendConf2ACK()) s.completed();
}
void GotConf2ACK(Session& s) {
  if (s.getLocalMessage(kConfirm2) != nullptr) s.completed();
}
void SendErrorACK(Session& s) { s.SendErrorACK(); }
void SendPingACK(Session& s) { s.SendPingACK(); }

const std::vector<Row>& DHTable() {
  static const std::vector<Row> table = {
      {S::Initial, E::KickIt, nullptr, SendHello, S::Discovery},
      {S::Discovery, E::Hello, nullptr, SendHelloACK, S::Discovery},
      {S::Discovery, E::Hello, HelloAgreed, SendACKCommit, S::IRSelect},
      {S::Discovery, E::HelloACK, HelloAgreed, SendCommitDH, S::IRSelect},
      {S::Discovery, E::Commit, HelloAgreed, SendDHPart1, S::DHResponder},
      {S::IRSelect, E::Commit, IsResponder, SendDHPart1, S::DHResponder},
      {S::IRSelect, E::Commit, IsInitiator, nullptr, S::DHInitiator},
      {S::IRSelect, E::DHPart1, nullptr, SendDHPart2, S::KeyConfirmI},
      {S::IRSelect, E::DHPart2, IsResponder, nullptr, S::DHResponder},
      {S::DHResponder, E::DHPart2, nullptr, SendConfirm1, S::KeyConfirmR},
      {S::KeyConfirmR, E::Confirm2, nullptr, SendConf2ACK, S::Established},
      {S::DHInitiator, E::DHPart1, nullptr, SendDHPart2, S::KeyConfirmI},
      {S::KeyConfirmI, E::Confirm1, nullptr, SendConfirm2, S::KeyConfirmI},
      {S::KeyConfirmI, E::Conf2ACK, HasConfirm1, GotConf2ACK, S::Established},
      {S::AllOk, E::Error, nullptr, SendErrorACK, S::Terminated},
      {S::AllOk, E::Ping, nullptr, SendPingACK, S::AllOk},
      {S::AllOk, E::PingACK, nullptr, nullptr, S::AllOk},
  };
  return table;
}

const std::vector<Row>& MultistreamTable() {
  static const std::vector<Row> table = {
      {S::Initial, E::KickItMult, nullptr, SendHello, S::DiscoveryMult},
      {S::DiscoveryMult, E::Hello, nullptr, SendHelloACK, S::DiscoveryMult},
      {S::DiscoveryMult, E::Hello, HelloAgreed, SendACKCommit, S::IRSelectMult},
      {S::DiscoveryMult, E::HelloACK, HelloAgreed, SendCommitMult, S::IRSelectMult},
      {S::DiscoveryMult, E::Commit, HelloAgreed, SendConfirm1, S::KeyConfirmR},
      {S::IRSelectMult, E::Commit, IsResponder, SendConfirm1, S::KeyConfirmR},
      {S::IRSelectMult, E::Commit, IsInitiator, nullptr, S::KeyConfirmI},
      {S::IRSelectMult, E::Confirm1, nullptr, SendConfirm2, S::KeyConfirmI},
      {S::KeyConfirmR, E::Confirm2, nullptr, SendConf2ACK, S::Established},
      {S::KeyConfirmI, E::Confirm1, nullptr, SendConfirm2, S::KeyConfirmI},
      {S::KeyConfirmI, E::Conf2ACK, HasConfirm1, GotConf2ACK, S::Established},
      {S::AllOk, E::Error, nullptr, SendErrorACK, S::Terminated},
      {S::AllOk, E::Ping, nullptr, SendPingACK, S::AllOk},
      {S::AllOk, E::PingACK, nullptr, nullptr, S::AllOk},
  };
  return table;
}

// The event of a received message; throws for the types neither machine takes.
Event EventOf(uint64_t type) {
  switch (type) {
    case kHello: return E::Hello;
    case kHelloACK: return E::HelloACK;
    case kCommit: return E::Commit;
    case kDHPart1: return E::DHPart1;
    case kDHPart2: return E::DHPart2;
    case kConfirm1: return E::Confirm1;
    case kConfirm2: return E::Confirm2;
    case kConf2ACK: return E::Conf2ACK;
    case kError: return E::Error;
    case kErrorACK: return E::ErrorACK;
    case kPing: return E::Ping;
    case kPingACK: return E::PingACK;
    default: ZRTP_THROW(RuntimeError, "Invalid message type");
  }
}

}  // namespace

const char* name(StateId state) {
  switch (state) {
    case S::Initial: return "Initial";
    case S::Discovery: return "Discovery";
    case S::IRSelect: return "IRSelect";
    case S::DHInitiator: return "DHInitiator";
    case S::DHResponder: return "DHResponder";
    case S::KeyConfirmI: return "KeyConfirmI";
    case S::KeyConfirmR: return "KeyConfirmR";
    case S::Established: return "Established";
    case S::DiscoveryMult: return "DiscoveryMult";
    case S::IRSelectMult: return "IRSelectMult";
    case S::AllOk: return "AllOk";
    case S::Terminated: return "Terminated";
  }
  return "?";
}

bool isFinished(StateId state) { return state == S::Established || state == S::Terminated; }

Machine::Machine(Session& session, const std::vector<Row>& table) : session_(session), table_(table) {}

void Machine::process(Event event, uint64_t typeCode) {
  if (processing_) {
    pending_.push_back({event, typeCode});
    return;
  }
  run(event, typeCode);
  while (!pending_.empty()) {
    const Pending next = pending_.front();
    pending_.pop_front();
    run(next.event, next.typeCode);
  }
}

void Machine::enter(StateId state) {
  ZRTP_DEBUG("Entering " << name(state));
  // Entering the role decision forgets a peer Commit (and DH part) that came too early, so
  // its retransmission is handled as new.
  if (state == S::IRSelect) {
    session_.remove(kCommit);
    session_.remove(kDHPart1);
    session_.remove(kDHPart2);
  } else if (state == S::IRSelectMult) {
    session_.remove(kCommit);
  }
}

void Machine::run(Event event, uint64_t typeCode) {
  struct Mark {
    bool& flag;
    explicit Mark(bool& f) : flag(f) { flag = true; }
    ~Mark() { flag = false; }
  } mark(processing_);
  bool handled = false, rejected = false;
  try {
    for (StateId& current : regions_) {
      bool candidates = false;
      for (auto row = table_.rbegin(); row != table_.rend(); ++row) {
        const bool matches = row->event == event || (event == E::PingACK && row->event == E::Ping);
        if (row->source != current || !matches) continue;
        candidates = true;
        if (row->guard != nullptr && !row->guard(session_)) continue;
        ZRTP_DEBUG("Leaving " << name(current));
        if (row->action != nullptr) row->action(session_);
        enter(row->target);
        current = row->target;
        handled = true;
        candidates = false;
        break;
      }
      if (candidates) rejected = true;
    }
    if (!handled && !rejected) {
      session_.check_resend(typeCode);
      session_.check_resend(typeCode);
    }
  } catch (const sip::BaseException&) {
    throw;
  } catch (const std::exception&) {
    throw std::exception();
  }
}

MachineWrapper::MachineWrapper(Session& session, const std::vector<Row>& table, Event kick)
    : session_(session), machine_(session, table), kick_(kick) {}

void MachineWrapper::start() { machine_.process(kick_, kUnknown); }

bool MachineWrapper::process(const Message& message) {
  machine_.process(EventOf(message.type()), message.type());
  return true;
}

DHMachineWrapper::DHMachineWrapper(Session& session) : MachineWrapper(session, DHTable(), E::KickIt) {}

MultistreamMachineWrapper::MultistreamMachineWrapper(Session& session)
    : MachineWrapper(session, MultistreamTable(), E::KickItMult) {}

}  // namespace state
}  // namespace zrtp
