// Merged requests outside a dialog; see MergedRequests.h.
#include "sip/dum/MergedRequests.h"

#include "sip/message/SipMessage.h"

namespace sip {

namespace {

// The transaction a request names (RFC 3261 §17.2.3): its top Via's branch and sent-by.
Data ViaOf(const SipMessage& request) {
  if (!request.exists(h_Vias) || request.header(h_Vias).empty()) return Data();
  const Via& via = request.header(h_Vias).front();
  const Data branch = via.exists(p_branch) ? via.param(p_branch) : Data();
  return branch + " " + via.sentHost() + ":" + Data(via.sentPort());
}

}  // namespace

void MergedRequests::expire(uint64_t nowMs) {
  while (!order_.empty() && (order_.front().first <= nowMs || order_.size() > kMaxKept)) {
    auto it = kept_.find(order_.front().second);
    // A key taken again after it expired has a later due time of its own.
    if (it != kept_.end() && it->second.dueMs == order_.front().first) kept_.erase(it);
    order_.pop_front();
  }
}

bool MergedRequests::merged(const SipMessage& request, uint64_t nowMs) {
  expire(nowMs);
  if (!request.exists(h_CallId) || !request.exists(h_From) || !request.exists(h_CSeq)) return false;
  const CSeqCategory& cseq = request.header(h_CSeq);
  // The target tells two accounts of this phone apart: a proxy forking one request to both
  // sends one to each of their Contacts, which is no merge (§8.2.2.2 merges requests that
  // reach one user agent).
  const Data key = request.header(h_CallId).value() + " " + request.header(h_From).param(p_tag) + " " +
                   Data(static_cast<uint64_t>(cseq.sequence())) + " " + getMethodName(cseq.method()) + " " +
                   request.header(h_RequestLine).uri().toString();
  const Data via = ViaOf(request);
  auto it = kept_.find(key);
  if (it != kept_.end()) return it->second.via != via;
  const uint64_t due = nowMs + kKeepMs;
  kept_.emplace(key, Taken{via, due});
  order_.emplace_back(due, key);
  return false;
}

}  // namespace sip
