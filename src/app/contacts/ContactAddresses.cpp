// The API classes of a contact's addresses. Application thread only.
#include "app/contacts/ContactAddresses.h"

#include <memory>

using Address = XContact::Address;

// The class descriptor is fetched by type key, so the first address made also builds it.
CContactAddress::CContactAddress(CPhone* phone, Address* cursor)
    : TContactItem<Address>(GetContactAddressClass(APITypeKey<CContactAddress>()), phone, cursor) {}

CContactAddresses::CContactAddresses(CPhone* phone, CContact* contact)
    : TContactItems(GetContactAddressesClass(APITypeKey<CContactAddresses>()), phone, contact) {}

// One descriptor serves all addresses; it is built on the first call, and the key of later calls
// is ignored.
CAPIClass* GetContactAddressClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    // Each property pairs a getter and a setter of the store's address. Unlike the contact's name
    // fields, a set goes to the record without passing through the pending edits, so there is no
    // edit for "apply" to pick up.
    c->AddProperty(u"type", ItemNumber<CContactAddress>(&Address::GetType, &Address::SetType));
    c->AddProperty(u"zip", ItemText<CContactAddress>(&Address::GetZIP, &Address::SetZIP));
    c->AddProperty(u"city", ItemText<CContactAddress>(&Address::GetCity, &Address::SetCity));
    c->AddProperty(u"state", ItemText<CContactAddress>(&Address::GetState, &Address::SetState));
    c->AddProperty(u"street", ItemText<CContactAddress>(&Address::GetStreet, &Address::SetStreet));
    c->AddProperty(u"country", ItemText<CContactAddress>(&Address::GetCountry, &Address::SetCountry));
    c->AddMethod(u"remove", new CMethod<CContactAddress>(&CContactAddress::APIRemove));
    AddCommonMethods<CContactAddress>(c.get());
    return c;
  }();
  return descriptor.get();
}

CAPIClass* GetContactAddressesClass(uint64_t typeKey) {
  static const std::unique_ptr<CAPIClass> descriptor = [typeKey] {
    auto c = std::make_unique<CAPIClass>(typeKey);
    // Counted anew at each read, so it follows additions and removals.
    c->AddProperty(u"count", NewReadOnlyAccessor<CContactAddresses>(
                                 [](CContactAddresses& list) { return CVariant(static_cast<int>(list.Count())); }));
    c->AddMethod(u"addContactAddress", new CMethod<CContactAddresses>(&CContactAddresses::APIAdd));
    // The index is declared as an integer argument at position 0; "addContactAddress" above
    // declares none.
    c->AddMethod(u"itemAt", new CMethod<CContactAddresses>(&CContactAddresses::APIItemAt), {IndexAt(0)});
    AddCommonMethods<CContactAddresses>(c.get());
    return c;
  }();
  return descriptor.get();
}
