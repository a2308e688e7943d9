// The API classes of a contact's groups. Application thread only.
#include "app/contacts/ContactGroups.h"

#include <memory>

using Group = XContact::Group;

// The base adds its own reference to cursor, so the caller still has to release the one it holds.
CContactGroup::CContactGroup(CPhone* phone, Group* cursor)
    : TContactItem<Group>(GetContactGroupClass(APITypeKey<CContactGroup>()), phone, cursor) {}

// The list holds contact without a reference, so it must not be used once the contact is gone.
CContactGroups::CContactGroups(CPhone* phone, CContact* contact)
    : TContactItems(GetContactGroupsClass(APITypeKey<CContactGroups>()), phone, contact) {}

CAPIClass* GetContactGroupClass(uint64_t typeKey) {
  // Built by the first call and then shared; the typeKey of later calls is ignored.
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    // A failed read gives empty text, and a name the store refuses is dropped without an error.
    c->AddProperty(u"name", ItemText<CContactGroup>(&Group::GetGroup, &Group::SetGroup));
    c->AddMethod(u"remove", new CMethod<CContactGroup>(&CContactGroup::APIRemove));
    AddCommonMethods<CContactGroup>(c.get());
    return c;
  }();
  return descriptor.get();
}

CAPIClass* GetContactGroupsClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    // Each read walks the store's cursor from the first group to the last.
    c->AddProperty(u"count", NewReadOnlyAccessor<CContactGroups>(
                                 [](CContactGroups& list) { return CVariant(static_cast<int>(list.Count())); }));
    c->AddMethod(u"itemAt", new CMethod<CContactGroups>(&CContactGroups::APIItemAt), {IndexAt(0)});
    c->AddMethod(u"addContactGroup", new CMethod<CContactGroups>(&CContactGroups::APIAdd));
    AddCommonMethods<CContactGroups>(c.get());
    return c;
  }();
  return descriptor.get();
}
