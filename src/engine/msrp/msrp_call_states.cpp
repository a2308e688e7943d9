// The state machine of an MSRP call (msrp_call.h): the one table of the transitions a call
// takes, each with the event that causes it, and Transition, which checks every change of
// state against the table and logs it. Chat and file transfer are two branches of one machine
// (they share idle, the INVITE dialog and terminated), so there is one table for both. Runs
// wherever the call does: under the MSRP manager's lock.
#include <iterator>

#include "engine/msrp/msrp_call.h"
#include "engine/msrp/msrp_manager_log.h"

namespace qtx {
namespace {

using S = MsrpCall::State;
using E = MsrpCall::Event;

constexpr MsrpCall::TransitionRow kTransitions[] = {
    // An outgoing chat: the session first (a relay answers later), then the INVITE.
    {S::idle, E::create_outgoing, S::outgoing_init},
    {S::outgoing_init, E::relay_pending, S::outgoing_session_create},
    {S::outgoing_init, E::session_ready, S::outgoing_invite},
    {S::outgoing_session_create, E::session_ready, S::outgoing_invite},
    {S::outgoing_invite, E::answer_received, S::established},
    // An outgoing file offer, hashed first when the digest is to be sent with it.
    {S::idle, E::file_offered, S::outgoing_file_session_create},
    {S::idle, E::digest_started, S::outgoing_file_digest},
    {S::outgoing_file_digest, E::digest_ready, S::outgoing_file_session_create},
    {S::outgoing_file_session_create, E::session_ready, S::outgoing_file_invite},
    {S::outgoing_file_invite, E::answer_we_send, S::send_file},
    {S::outgoing_file_invite, E::answer_we_receive, S::receive_file},
    // An incoming INVITE: its offer is a chat (asked or accepted at once) or a file.
    {S::idle, E::invite_received, S::incoming_init},
    {S::incoming_init, E::chat_offer_to_ask, S::incoming_chat_request},
    {S::incoming_init, E::chat_offer_accepted, S::incoming_session_create},
    {S::incoming_init, E::file_offer_received, S::incoming_file_transfer},
    {S::incoming_chat_request, E::host_accepted, S::incoming_session_create},
    {S::incoming_file_transfer, E::host_accepted, S::incoming_file_session_create},
    {S::incoming_session_create, E::answer_sent, S::established},
    {S::incoming_file_session_create, E::answer_we_receive, S::receive_file},
    {S::incoming_file_session_create, E::answer_we_send, S::incoming_file_wait_connection},
    {S::incoming_file_wait_connection, E::peer_connected, S::send_file},
    // The end of a transfer: the sender waits for the success report, the receiver sends it.
    {S::send_file, E::file_sent, S::wait_report},
    {S::receive_file, E::file_received, S::send_report},
    // Every state ends: a hang-up, a failure, the dialog's end or the transfer's report.
    {MsrpCall::kAnyState, E::ended, S::terminated},
};

}  // namespace

const char* MsrpCall::EventName(Event event) {
  switch (event) {
    case create_outgoing: return "create_outgoing";
    case relay_pending: return "relay_pending";
    case session_ready: return "session_ready";
    case answer_received: return "answer_received";
    case file_offered: return "file_offered";
    case digest_started: return "digest_started";
    case digest_ready: return "digest_ready";
    case answer_we_send: return "answer_we_send";
    case answer_we_receive: return "answer_we_receive";
    case invite_received: return "invite_received";
    case chat_offer_to_ask: return "chat_offer_to_ask";
    case chat_offer_accepted: return "chat_offer_accepted";
    case file_offer_received: return "file_offer_received";
    case host_accepted: return "host_accepted";
    case answer_sent: return "answer_sent";
    case peer_connected: return "peer_connected";
    case file_sent: return "file_sent";
    case file_received: return "file_received";
    case ended: return "ended";
  }
  return "unknown";
}

std::span<const MsrpCall::TransitionRow> MsrpCall::Transitions() { return kTransitions; }

const MsrpCall::TransitionRow* MsrpCall::FindTransition(int from, int to) {
  for (const TransitionRow& row : kTransitions) {
    if ((row.from == from || row.from == kAnyState) && row.to == to) return &row;
  }
  return nullptr;
}

void MsrpCall::Transition(State state) {
  const TransitionRow* row = FindTransition(m_State, state);
  if (row != nullptr) {
    MSRPM_LOG(kDebug, "Transition call= " << Hex(m_Id) << " " << StateName(m_State) << " -> " << StateName(state)
                                          << " on " << EventName(row->event));
  } else {
    // Taken all the same, so the call goes on; the line shows a path the table lacks.
    MSRPM_LOG(kError, "Transition call= " << Hex(m_Id) << " " << StateName(m_State) << " -> " << StateName(state)
                                          << ": not in the transition table");
  }
  m_State = state;
}

}  // namespace qtx
