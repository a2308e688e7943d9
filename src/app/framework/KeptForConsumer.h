// KeepForConsumer: an object a service made for one consumer (a history filter, an audio
// player) kept until the consumer lets it go or ends (IAPIProviderBase::KeepUntilEnd). At the
// end both are looked up again by identity, as either may be gone by then. Application thread.
#pragma once

#include <cstdint>

#include "app/framework/APIProvider.h"
#include "app/framework/APIProviderManager.h"

// letGo(owner, made) runs at the consumer's end while both still live. No consumer: nothing.
template <class Owner, class Made, class LetGo>
void KeepForConsumer(IAPIProviderBase* consumer, Owner* owner, Made* made, LetGo letGo) {
  if (!consumer) return;
  const uint64_t ownerId = owner->GetIdentity(), madeId = made->GetIdentity();
  consumer->KeepUntilEnd(madeId, [ownerId, madeId, letGo] {
    CAPIProviderManager& objects = CAPIProviderManager::GetInstance();
    auto* liveOwner = dynamic_cast<Owner*>(objects.FindLiveObject(ownerId));
    auto* liveMade = dynamic_cast<Made*>(objects.FindLiveObject(madeId));
    if (liveOwner && liveMade) letGo(*liveOwner, *liveMade);
  });
}
