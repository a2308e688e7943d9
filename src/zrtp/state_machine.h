// The ZRTP protocol state machines (RFC 6189 section 4): DH mode and multistream mode, each a
// transition table over two orthogonal regions (the protocol, and errors with keep-alive).
// An event is offered to both regions; within a region the rows of the current state are
// tried from the last to the first, and the first whose guard holds runs its source's exit
// hook, its action and its target's entry hook. An event no region takes or rejects goes to
// the session's check_resend once per region. Events raised from inside an action are queued
// behind the current one. No threads; called under the endpoint's mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace zrtp {

class Session;
class Message;

namespace state {

enum class StateId {
  Initial, Discovery, IRSelect, DHInitiator, DHResponder, KeyConfirmI, KeyConfirmR, Established,
  DiscoveryMult, IRSelectMult, AllOk, Terminated
};
const char* name(StateId state);
// Established and Terminated carry the Finished flag.
bool isFinished(StateId state);

enum class Event {
  KickIt, KickItMult, Hello, HelloACK, Commit, DHPart1, DHPart2, Confirm1, Confirm2, Conf2ACK, Error, ErrorACK,
  Ping, PingACK
};

struct Row {
  StateId source;
  Event event;
  bool (*guard)(Session&);    // null: always taken
  void (*action)(Session&);   // null: none
  StateId target;
};

class Machine {
 public:
  Machine(Session& session, const std::vector<Row>& table);
  void process(Event event, uint64_t typeCode);
  StateId region(int index) const { return regions_[index]; }
  bool finished() const { return isFinished(regions_[0]) || isFinished(regions_[1]); }

 private:
  struct Pending {
    Event event;
    uint64_t typeCode;
  };
  void run(Event event, uint64_t typeCode);
  void enter(StateId state);

  Session& session_;
  const std::vector<Row>& table_;
  StateId regions_[2] = {StateId::Initial, StateId::AllOk};
  bool processing_ = false;
  std::deque<Pending> pending_;
};

// The session's view of its machine; the two modes differ only in their table and start event.
class MachineWrapper {
 public:
  MachineWrapper(Session& session, const std::vector<Row>& table, Event kick);
  virtual ~MachineWrapper() = default;
  virtual void start();
  // Throws RuntimeError "Invalid message type" for a type neither machine takes.
  virtual bool process(const Message& message);
  // True while no region is in a finished state.
  virtual bool state() { return !machine_.finished(); }
  StateId region(int index) const { return machine_.region(index); }

 protected:
  Session& session_;   // not owned
  Machine machine_;
  Event kick_;
};

class DHMachineWrapper : public MachineWrapper {
 public:
  explicit DHMachineWrapper(Session& session);
};

class MultistreamMachineWrapper : public MachineWrapper {
 public:
  explicit MultistreamMachineWrapper(Session& session);
};

}  // namespace state
}  // namespace zrtp
