// Requests outside dialogs: out-of-dialog requests and pager messages (MESSAGE), each
// side. The client side sends one request, answers challenges and reports success or
// failure; the server side holds a received request until the application answers it.
// Created by the dialog usage manager (or a test) over a DumContext; SIP thread only.
#pragma once

#include <deque>
#include <memory>

#include "sip/dum/DumContext.h"
#include "sip/dum/Handle.h"
#include "sip/dum/OtherHandlers.h"
#include "sip/dum/UserProfile.h"

namespace sip {

class Contents;
class MasterProfile;
class SipMessage;

class ClientOutOfDialogReq : public Handled {
 public:
  ClientOutOfDialogReq(DumContext& dum, OutOfDialogHandler& handler, std::shared_ptr<UserProfile> profile,
                       std::unique_ptr<SipMessage> request);
  ClientOutOfDialogReqHandle getHandle() const { return ClientOutOfDialogReqHandle::of(*this); }
  void start();
  void dispatch(const SipMessage& response);
  const SipMessage& request() const { return *request_; }

 private:
  DumContext& dum_;
  OutOfDialogHandler& handler_;
  std::shared_ptr<UserProfile> profile_;
  std::unique_ptr<SipMessage> request_;
  bool done_ = false;
};

class ServerOutOfDialogReq : public Handled {
 public:
  ServerOutOfDialogReq(DumContext& dum, const SipMessage& request);
  ServerOutOfDialogReqHandle getHandle() const { return ServerOutOfDialogReqHandle::of(*this); }
  const SipMessage& request() const { return *request_; }
  // The standard OPTIONS answer: 200 with the capabilities the profile advertises.
  static std::unique_ptr<SipMessage> makeOptionsAnswer(const SipMessage& options, const MasterProfile& profile,
                                                       const Data& toTag);
  void answerOptions(const MasterProfile& profile);
  void accept(int code = 200);
  void reject(int code);
  // Any prepared answer (changed by the application before sending).
  void send(std::unique_ptr<SipMessage> response);

 private:
  DumContext& dum_;
  std::unique_ptr<SipMessage> request_;
  bool answered_ = false;
};

class ClientPagerMessage : public Handled {
 public:
  // request: a MESSAGE template (From, To, Call-ID, Contact; no body). One page is in
  // flight at a time; later ones wait their turn.
  ClientPagerMessage(DumContext& dum, ClientPagerMessageHandler& handler, std::shared_ptr<UserProfile> profile,
                     std::unique_ptr<SipMessage> request);
  ClientPagerMessageHandle getHandle() const { return ClientPagerMessageHandle::of(*this); }
  void page(std::unique_ptr<Contents> contents);
  size_t queued() const { return queue_.size(); }
  // A page is on the wire, its final answer not come yet (the front of the queue).
  bool inFlight() const { return inFlight_; }
  // No page after this: the one in flight is answered, the others not sent yet are dropped.
  void end();
  void dispatch(const SipMessage& response);

 private:
  void sendNext();

  DumContext& dum_;
  ClientPagerMessageHandler& handler_;
  std::shared_ptr<UserProfile> profile_;
  std::unique_ptr<SipMessage> request_;
  std::deque<std::unique_ptr<Contents>> queue_;  // front: in flight
  bool inFlight_ = false;
  bool ended_ = false;
};

class ServerPagerMessage : public Handled {
 public:
  ServerPagerMessage(DumContext& dum, const SipMessage& message);
  ServerPagerMessageHandle getHandle() const { return ServerPagerMessageHandle::of(*this); }
  const SipMessage& message() const { return *message_; }
  void accept(int code = 200);
  void reject(int code);

 private:
  DumContext& dum_;
  std::unique_ptr<SipMessage> message_;
  bool answered_ = false;
};

}  // namespace sip
