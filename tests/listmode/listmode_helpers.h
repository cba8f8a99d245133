// Shared helpers of the list-mode tests.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "platform/memory/memory.h"

#include "register_access/listmode/list_mode_traits.h"
#include "register_access/listmode/pcode/assembler.h"

namespace lmtest {

// An engine that runs format 1, accepts format 0, 16 triggers and 16 events, 40 ticks per unit.
inline listmodek::ListModeTraits engineTraits(uint8_t tickFactor = 40) {
  listmodek::ListModeTraits traits{};
  traits.leadingWord = 0xFFFFFFFF;
  traits.listModeSupported = 1;
  traits.listFormatVersion = 1;
  traits.oldestCompatibleListFormatVersion = 0;
  traits.highestListTriggerIndex = 15;
  traits.highestListEventIndex = 15;
  traits.tickFactor = tickFactor;
  return traits;
}

// Driver objects live on the driver's heap: they are made with its status form of operator new and
// given back through the matching delete, whatever the object's destructor is.
template <typename T>
struct DriverDelete {
  void operator()(T* object) const {
    if (object == nullptr) return;
    object->~T();
    nQXAPALS100::tStatus status;
    ::operator delete(static_cast<void*>(object), status, true);
  }
};
template <typename T>
using DriverPtr = std::unique_ptr<T, DriverDelete<T>>;

template <typename T, typename... Args>
DriverPtr<T> makeDriver(nQXAPALS100::tStatus& status, Args&&... args) {
  return DriverPtr<T>(nQX9713K000::nQXAPAL000::createObject<T>(status, std::forward<Args>(args)...));
}
template <typename T, typename... Args>
DriverPtr<T> makeDriver(Args&&... args) {
  nQXAPALS100::tStatus status;
  return makeDriver<T>(status, std::forward<Args>(args)...);
}

inline std::vector<uint64_t> programOf(const listmodek::pcode::Assembler& assembler) {
  uint64_t length = 0;
  const uint64_t* words = assembler.getProgram(length);
  return std::vector<uint64_t>(words, words + length);
}

} // namespace lmtest
