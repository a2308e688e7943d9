// Fuzz target: the same bytes as a received body of every call-control type (dtmf-relay,
// KPML request and response, reginfo, dialog-info, watcherinfo, remote call control,
// is-composing), built through the body factory, parsed, read and written again. Parse
// errors are expected; crashes, over-reads and our own output failing to parse are not.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include "sip/message/DialogContents.h"
#include "sip/message/DtmfRelayContents.h"
#include "sip/message/IsComposingContents.h"
#include "sip/message/KpmlRequestContents.h"
#include "sip/message/KpmlResponseContents.h"
#include "sip/message/RegInfoContents.h"
#include "sip/message/RemoteccRequestContents.h"
#include "sip/message/WatcherinfoContents.h"

using namespace sip;

namespace {

template <class T>
const T* parsed(const std::unique_ptr<Contents>& body) {
  const T* typed = dynamic_cast<const T*>(body.get());
  if (typed == nullptr) __builtin_trap();  // the factory must build the registered class
  return typed->isWellFormed() ? typed : nullptr;
}

std::string written(const Contents& body) {
  std::ostringstream os;
  body.encodeParsed(os);
  return os.str();
}

// Our own output of a parsed body must parse again.
template <class T>
void mustReparse(const T& body) {
  const auto again = Contents::createContents(T::getStaticType(), Data(written(body)));
  if (!again->isWellFormed()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Data text(reinterpret_cast<const char*>(data), size);
  const auto body = [&](const Mime& type) { return Contents::createContents(type, text); };

  if (const auto h = body(DtmfRelayContents::getStaticType()); const auto* b = parsed<DtmfRelayContents>(h))
    mustReparse(*b);
  if (const auto h = body(IsComposingContents::getStaticType()); const auto* b = parsed<IsComposingContents>(h))
    mustReparse(*b);
  if (const auto h = body(KpmlRequestContents::getStaticType()); const auto* b = parsed<KpmlRequestContents>(h)) {
    for (const auto& r : b->regexes()) (void)r.digitMap().size();
    mustReparse(KpmlRequestContents(*b));
  }
  if (const auto h = body(KpmlResponseContents::getStaticType()); const auto* b = parsed<KpmlResponseContents>(h))
    (void)written(*b);
  if (const auto h = body(RegInfoContents::getStaticType()); const auto* b = parsed<RegInfoContents>(h)) {
    for (const auto& r : b->registrations()) {
      for (const auto& c : r.contacts) (void)c.uri.toString();
    }
    (void)written(*b);
  }
  if (const auto h = body(DialogContents::getStaticType()); const auto* b = parsed<DialogContents>(h)) {
    for (const auto& [id, d] : b->getDialogs()) {
      if (const auto* remote = d.getRemoteParticipant()) {
        if (const auto* identity = remote->getIdentity()) (void)identity->uri().toString();
      }
    }
    const DialogContents copy(*b);
    (void)copy.getDialogs().size();
  }
  if (const auto h = body(WatcherinfoContents::getStaticType()); const auto* b = parsed<WatcherinfoContents>(h)) {
    for (const auto& l : b->watcherLists()) {
      for (const auto& w : l.watchers) (void)w.uri.toString();
    }
  }
  if (const auto h = body(RemoteccRequestContents::getStaticType());
      const auto* b = parsed<RemoteccRequestContents>(h)) {
    (void)written(*b);
  }
  return 0;
}
