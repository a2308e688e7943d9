// The account, message and file-transfer items of the history; see HistorySummaries.h.
#include "app/history/objects/HistorySummaries.h"

#include <memory>

#include "app/history/objects/HistoryItemValues.h"

CHistoryAccount::CHistoryAccount(XHistory::Account* account)
    : THistorySummary(GetHistoryAccountClass(APITypeKey<CHistoryAccount>()), account) {}

CHistoryMessage::CHistoryMessage(XHistory::Message* message)
    : THistorySummary(GetHistoryMessageClass(APITypeKey<CHistoryMessage>()), message) {}

CHistoryFileTransfer::CHistoryFileTransfer(XHistory::FileTransfer* transfer)
    : THistorySummary(GetHistoryFileTransferClass(APITypeKey<CHistoryFileTransfer>()), transfer) {}

CAPIClass* GetHistoryAccountClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CHistoryAccount;
    using V = XHistory::Account;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"isRegistration", HistoryFlagProperty<C, V>(&V::GetIsRegistration));
    c->AddProperty(u"isUnregistration", HistoryFlagProperty<C, V>(&V::GetIsUnregistration));
    c->AddProperty(u"isMWI", HistoryFlagProperty<C, V>(&V::GetIsMWI));
    c->AddProperty(u"domain", HistoryTextProperty<C, V>(&V::GetDomain));
    c->AddProperty(u"username", HistoryTextProperty<C, V>(&V::GetUsername));
    c->AddProperty(u"hasMessages", HistoryFlagProperty<C, V>(&V::GetHasMessages));
    c->AddProperty(u"newMessages", HistoryLongProperty<C, V>(&V::GetNewMessages));
    c->AddProperty(u"oldMessages", HistoryLongProperty<C, V>(&V::GetOldMessages));
    c->AddProperty(u"newUrgentMessages", HistoryLongProperty<C, V>(&V::GetNewUrgentMessages));
    c->AddProperty(u"oldUrgentMessages", HistoryLongProperty<C, V>(&V::GetOldUrgentMessages));
    c->AddProperty(u"error", HistoryErrorProperty<C, V>(&V::GetError));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CAPIClass* GetHistoryMessageClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CHistoryMessage;
    using V = XHistory::Message;
    auto c = std::make_unique<CAPIClass>(typeKey);
    // The origin number is unsigned 32-bit at the store.
    c->AddProperty(u"origin", NewReadOnlyAccessor<C>([](C& m) {
                     return CVariant::FromLong(static_cast<uint32_t>(HistoryValue(m.View(), &V::GetOrigin)));
                   }));
    c->AddProperty(u"mime", HistoryTextProperty<C, V>(&V::GetMime));
    c->AddProperty(u"body", HistoryTextProperty<C, V>(&V::GetBody));
    c->AddProperty(u"openedByRecipient", HistoryFlagProperty<C, V>(&V::GetOpenedByRecipient));
    c->AddProperty(u"receivedByRecipient", HistoryFlagProperty<C, V>(&V::GetReceivedByRecipient));
    c->AddProperty(u"type", NewReadOnlyAccessor<C>(
                                [](C& m) { return CVariant::FromBool(HistoryValue(m.View(), &V::GetType) > 0); }));
    c->AddProperty(u"error", HistoryErrorProperty<C, V>(&V::GetError));
    c->AddProperty(u"sender", HistoryTextProperty<C, V>(&V::GetSender));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}

CAPIClass* GetHistoryFileTransferClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> apiClass = [typeKey] {
    using C = CHistoryFileTransfer;
    using V = XHistory::FileTransfer;
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"origin", HistoryLongProperty<C, V>(&V::GetOrigin));
    c->AddProperty(u"established", HistoryFlagProperty<C, V>(&V::GetEstablished));
    c->AddProperty(u"terminationOrigin", HistoryLongProperty<C, V>(&V::GetTerminationOrigin));
    c->AddProperty(u"terminationError", HistoryErrorProperty<C, V>(&V::GetTerminationError));
    c->AddProperty(u"name", HistoryTextProperty<C, V>(&V::GetName));
    c->AddProperty(u"fileName", HistoryTextProperty<C, V>(&V::GetFileName));
    c->AddProperty(u"mime", HistoryTextProperty<C, V>(&V::GetMime));
    c->AddProperty(u"fileSize", HistoryDoubleProperty<C, V>(&V::GetFileSize));
    c->AddProperty(u"lastFileOffset", HistoryDoubleProperty<C, V>(&V::GetLastFileOffset));
    AddCommonMethods<C>(c.get());
    return c;
  }();
  return apiClass.get();
}
