// CTextMessage: construction, the API class and the references its events hand the script
// side. Application thread only.
#include "app/contacts/TextMessage.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/contacts/Contact.h"
#include "app/contacts/ContactPhone.h"
#include "app/contacts/ContactSubscription.h"
#include "app/framework/APIProviderManager.h"
#include "xservice/history/XHistory.h"

namespace {

uint64_t NextSerial() {
  static uint64_t serial = 0;  // application thread
  return ++serial;
}

// A byte-order mark that opens a text marks its encoding and is none of its content; the
// history's store drops it (SQLite reads it as the mark of its UTF-16), so it goes here, for
// the event, the chat and the history alike.
std::u16string WithoutByteOrderMark(const std::u16string& text) {
  const bool marked = !text.empty() && text[0] == u'\uFEFF';
  return marked ? text.substr(1) : text;
}

}  // namespace

CTextMessage::CTextMessage(CPhone* phone, CContactSubscription* subscription, std::u16string contentType,
                           std::u16string text)
    : CPhoneAwareClass(phone), CAPIObject(GetTextMessageClass(APITypeKey<CTextMessage>())), ident_(u""),
      subscription_(subscription), error_(MakeCounted<CDetailedError>()), text_(WithoutByteOrderMark(text)),
      contentType_(std::move(contentType)), serial_(NextSerial()) {}

CTextMessage::CTextMessage(CPhone* phone, CContactSubscription* subscription, int32_t kind, std::u16string text)
    : CTextMessage(phone, subscription, kind == ETEXT_MESSAGE_KIND_CHAT ? u"text/plain" : u"", std::move(text)) {
  kind_ = kind;
  ident_.Generate();
}

CTextMessage::~CTextMessage() {
  DetachHistory();
  for (XHistory::History* awaiting : awaiting_) awaiting->Release();
}

CTextMessage::HandOver* CTextMessage::FindHandOver(uint64_t number) {
  for (HandOver& handOver : handOvers_)
    if (handOver.number == number) return &handOver;
  return nullptr;
}

bool CTextMessage::FireHandingOver(uint32_t kind, const std::vector<CVariant>& arguments) {
  const TRefCountPtr<CTextMessage> self(this);
  // Counted before the callbacks run, which may release it already.
  const uint64_t number = ++lastHandOver_;
  AddRef();
  handOvers_.push_back({number, {}});
  const uint64_t identity = GetIdentity(), serial = serial_;
  const auto before = [this, number, identity, serial](IAPIProviderBase& consumer) {
    HandOver* handOver = FindHandOver(number);
    if (!handOver) return;  // an earlier consumer released it in its turn
    // Held toward the consumer's bound as its pins are: a client that never releases its
    // texts would make the phone grow without end. At the bound the text is the client's for
    // the callback's run only, as any object an event hands over.
    if (consumer.holdLimit != 0 && consumer.HeldCount() >= consumer.holdLimit) return;
    handOver->takers.push_back(&consumer);
    // The consumer's end without "release": a connection closed, whose client can never
    // release what it was handed. Looked up again then: the message may be gone by then.
    consumer.KeepUntilEnd(
        identity,
        [identity, serial, gone = &consumer] {
          CAPIProviderManager& objects = CAPIProviderManager::GetInstance();
          // Past the phone's end nothing it made is touched (the stores and the engine are gone).
          if (!objects.GetRootObject()) return;
          auto* message = dynamic_cast<CTextMessage*>(objects.FindLiveObject(identity));
          if (message && message->serial_ == serial) message->ConsumerEnded(gone);
        });
  };
  const auto after = [this, number, identity](IAPIProviderBase* consumer, bool taken) {
    HandOver* handOver = FindHandOver(number);
    if (taken || !handOver) return;
    // Still listed only while it lives: one that ended in its turn took itself out.
    const auto at = std::find(handOver->takers.begin(), handOver->takers.end(), consumer);
    if (at == handOver->takers.end()) return;
    handOver->takers.erase(at);
    consumer->ForgetKept(identity);
  };
  const bool taken = CAPIProviderManager::GetInstance().FireCallback(kind, arguments, before, after);
  // No consumer took it (none watches contacts), or each that did has ended: nobody could
  // ever release it.
  for (size_t i = 0; i < handOvers_.size(); ++i) {
    if (handOvers_[i].number != number) continue;
    if (handOvers_[i].takers.empty()) GiveBack(i);
    break;
  }
  return taken;
}

void CTextMessage::GiveBack(size_t index) {
  const HandOver handOver = std::move(handOvers_[index]);
  handOvers_.erase(handOvers_.begin() + static_cast<std::ptrdiff_t>(index));
  for (IAPIProviderBase* consumer : handOver.takers) consumer->ForgetKept(GetIdentity());
  Release();  // may be the last reference: nothing of this message is used after it
}

void CTextMessage::ConsumerEnded(const IAPIProviderBase* consumer) {
  // The events it took hold the message no longer; one no other live consumer took is given
  // back. Each of the consumer's entries runs this; the first does it all.
  const TRefCountPtr<CTextMessage> self(this);
  for (size_t i = 0; i < handOvers_.size();) {
    std::vector<IAPIProviderBase*>& takers = handOvers_[i].takers;
    const size_t before = takers.size();
    takers.erase(std::remove(takers.begin(), takers.end(), consumer), takers.end());
    if (before != takers.size() && takers.empty()) {
      GiveBack(i);
      continue;
    }
    ++i;
  }
}

bool CTextMessage::ReleaseScriptReference(IAPIProviderBase* consumer) {
  // Only what was handed out is given back: a script calling "release" twice must not free
  // a message the subscription or the history still uses.
  if (handOvers_.empty()) return false;
  if (!consumer) {
    GiveBack(0);
    return true;
  }
  // Only the consumer's own share: another client that took the same event still reads the
  // message, where one client's "release" ended it for every client.
  for (size_t i = 0; i < handOvers_.size(); ++i) {
    std::vector<IAPIProviderBase*>& takers = handOvers_[i].takers;
    const auto at = std::find(takers.begin(), takers.end(), consumer);
    if (at == takers.end()) continue;
    takers.erase(at);
    consumer->ForgetKept(GetIdentity());
    if (takers.empty()) GiveBack(i);
    return true;
  }
  return false;
}

CVariant TextMessageValue(CTextMessage* message) {
  return message ? CVariant(message) : CVariant::Make(CVariant::SCRIPTOBJECT, 0);
}

CAPIClass* GetTextMessageClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"ident", NewReadOnlyAccessor<CTextMessage>([](CTextMessage& m) { return CVariant(m.GetIdent()); }));
    c->AddProperty(u"text", NewReadOnlyAccessor<CTextMessage>([](CTextMessage& m) { return CVariant(m.GetText()); }));
    c->AddProperty(u"state", NewReadOnlyAccessor<CTextMessage>([](CTextMessage& m) { return CVariant(m.GetState()); }));
    c->AddProperty(u"error", NewReadOnlyAccessor<CTextMessage>([](CTextMessage& m) { return CVariant(m.GetError()); }));
    c->AddMethod(u"release",
                 new CMethod<CTextMessage>(
                     [](CTextMessage& m, TAPIMethodContext& context) { m.ReleaseScriptReference(context.provider); }));
    AddCommonMethods<CTextMessage>(c.get());
    return c;
  }();
  return descriptor.get();
}
