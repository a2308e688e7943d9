// The API classes of a contact's avatars. Application thread only.
#include "app/contacts/ContactAvatars.h"

#include <memory>

using Avatar = XContact::Avatar;

// Hands the cursor on to the base class, which is what the properties and "remove" work through.
CContactAvatar::CContactAvatar(CPhone* phone, Avatar* cursor)
    : TContactItem<Avatar>(GetContactAvatarClass(APITypeKey<CContactAvatar>()), phone, cursor) {}

CContactAvatars::CContactAvatars(CPhone* phone, CContact* contact)
    : TContactItems(GetContactAvatarsClass(APITypeKey<CContactAvatars>()), phone, contact) {}

// Walks the store's chain of avatars while holding one cursor reference at a time. With types "a",
// "b", "c" and a search for "b", the first cursor is released, the second ends the loop still
// held, and the third is never fetched.
TRefCountPtr<CContactAvatar> CContactAvatars::ItemByCustomType(const std::u16string& customType) const {
  Avatar* cursor = FirstCursor();
  while (cursor) {
    XCommon::XString text{};
    // An avatar whose custom type cannot be read is passed over, even when the text looked for is
    // empty.
    if (cursor->GetUserData(&text) == 0 && FromXString(text) == customType) break;
    Avatar* next = nullptr;
    // A failed step counts as the end of the chain, whatever it left in the pointer.
    if (cursor->GetNext(&next) != 0) next = nullptr;
    // Released only after the next cursor has been fetched, since the step starts from this one.
    cursor->Release();
    cursor = next;
  }
  if (!cursor) return {};
  TRefCountPtr<CContactAvatar> item = MakeCounted<CContactAvatar>(GetPhone(), cursor);
  // The loop's own reference is given back here; the item works on with the one it holds itself.
  cursor->Release();
  return item;
}

void CContactAvatars::APIItemByCustomType(TAPIMethodContext& context) {
  if (!context.CheckArgumentsOrFail(2, {CVariant::STRING})) return;
  // The counted pointer has to outlive the Answer call below, which gets only the raw pointer.
  const TRefCountPtr<CContactAvatar> item = ItemByCustomType(context.arguments[0].GetText());
  // Not found: the callback hears 3 while the method answers 12.
  if (!item) return Answer(context, 1, 3, nullptr, kNoItem);
  Answer(context, 1, 0, item.Get());
}

CAPIClass* GetContactAvatarClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"url", ItemText<CContactAvatar>(&Avatar::GetURL, &Avatar::SetURL));
    c->AddProperty(u"mime", ItemText<CContactAvatar>(&Avatar::GetMIME, &Avatar::SetMIME));
    c->AddProperty(u"data", ItemText<CContactAvatar>(&Avatar::GetData, &Avatar::SetData));
    // The store keeps the custom type as the avatar's user data, the same field ItemByCustomType
    // compares, so setting it changes what a later lookup finds.
    c->AddProperty(u"customType", ItemText<CContactAvatar>(&Avatar::GetUserData, &Avatar::SetUserData));
    c->AddMethod(u"remove", new CMethod<CContactAvatar>(&CContactAvatar::APIRemove));
    AddCommonMethods<CContactAvatar>(c.get());
    return c;
  }();
  return descriptor.get();
}

// Built once like the avatar's own descriptor, and owned by the static pointer.
CAPIClass* GetContactAvatarsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    c->AddProperty(u"count", NewReadOnlyAccessor<CContactAvatars>(
                                 [](CContactAvatars& list) { return CVariant(static_cast<int>(list.Count())); }));
    c->AddMethod(u"itemAt", new CMethod<CContactAvatars>(&CContactAvatars::APIItemAt), {IndexAt(0)});
    c->AddMethod(u"addContactAvatar", new CMethod<CContactAvatars>(&CContactAvatars::APIAdd));
    c->AddMethod(u"itemByCustomType", new CMethod<CContactAvatars>(&CContactAvatars::APIItemByCustomType));
    AddCommonMethods<CContactAvatars>(c.get());
    return c;
  }();
  return descriptor.get();
}
