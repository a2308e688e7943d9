// Select-based poll group; see FdPollGrp.h.
#include "sip/base/FdPollGrp.h"

#include <cstring>

namespace sip {

std::unique_ptr<FdPollGrp> FdPollGrp::create(const char* implName) {
  if (implName == nullptr || *implName == '\0' || std::strcmp(implName, "fdset") == 0) {
    return std::make_unique<FdPollGrpFdSet>();
  }
  return nullptr;
}

FdPollItemHandle FdPollGrpFdSet::addPollItem(int fd, FdPollEventMask mask, FdPollItemIf* item) {
  if (!FdSet::valid(fd) || item == nullptr) return 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].fd < 0) {
      items_[i] = Item{fd, mask, item};
      return static_cast<FdPollItemHandle>(i + 1);
    }
  }
  items_.push_back(Item{fd, mask, item});
  return static_cast<FdPollItemHandle>(items_.size());
}

void FdPollGrpFdSet::modPollItem(FdPollItemHandle handle, FdPollEventMask mask) {
  if (handle <= 0 || static_cast<size_t>(handle) > items_.size()) return;
  items_[static_cast<size_t>(handle - 1)].mask = mask;
}

void FdPollGrpFdSet::delPollItem(FdPollItemHandle handle) {
  if (handle <= 0 || static_cast<size_t>(handle) > items_.size()) return;
  items_[static_cast<size_t>(handle - 1)] = Item{};
}

void FdPollGrpFdSet::buildFdSet(FdSet& fdset) const {
  for (const auto& it : items_) {
    if (it.fd < 0) continue;
    if (it.mask & FPEM_Read) fdset.setRead(it.fd);
    if (it.mask & FPEM_Write) fdset.setWrite(it.fd);
    if (it.mask & FPEM_Error) fdset.setExcept(it.fd);
  }
}

bool FdPollGrpFdSet::processFdSet(const FdSet& fdset) {
  bool any = false;
  // By index: an item's callback may add or delete items (and so reallocate the vector).
  for (size_t i = 0; i < items_.size(); ++i) {
    const Item it = items_[i];
    if (it.fd < 0) continue;
    FdPollEventMask fired = 0;
    if ((it.mask & FPEM_Read) && fdset.readyToRead(it.fd)) fired |= FPEM_Read;
    if ((it.mask & FPEM_Write) && fdset.readyToWrite(it.fd)) fired |= FPEM_Write;
    if ((it.mask & FPEM_Error) && fdset.hasException(it.fd)) fired |= FPEM_Error;
    if (fired) {
      any = true;
      it.item->processPollEvent(fired);
    }
  }
  return any;
}

bool FdPollGrpFdSet::waitAndProcess(int ms) {
  waitSet_.reset();
  buildFdSet(waitSet_);
  if (waitSet_.selectMilliSeconds(static_cast<unsigned long>(ms < 0 ? 0 : ms)) <= 0) return false;
  return processFdSet(waitSet_);
}

}  // namespace sip
