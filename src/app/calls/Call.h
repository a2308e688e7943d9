// CCall: one call of the phone. Declared with what the phone core reads (its state,
// direction, ignored flag, start time and account) and the hang-up; the call issue builds
// the call object over the engine's call control. Application thread.
#pragma once

#include "app/framework/LocalTime.h"
#include "app/framework/RefCount.h"

class CAccount;

class CCall : public TRefCount {
 public:
  enum State : int { eStateRinging = 2, eStateEarlyMedia = 3, eStateEstablished = 4 };
  enum Direction : int { eDirectionOutgoing = 1, eDirectionIncoming = 2 };

  ~CCall() override = default;
  virtual int GetState() const = 0;
  virtual int GetDirection() const = 0;
  // An ignored call stays but does not ring.
  virtual bool GetIsIgnored() const = 0;
  // Taken when the call object is made.
  virtual ptime GetStartTime() const = 0;
  // Null for a call no account handles.
  virtual CAccount* GetAccount() const = 0;
  virtual void Hangup() = 0;
};
