// The bridge's firmware capability records: a linked list in the bridge's internal address space,
// read through a sliding window of BAR 0.
//
// Window registers of BAR 0: 0xC0 control (bits 0-4 n: the window covers 2^n bytes; bit 7 enable;
// bits 8-31 the window's offset in BAR 0) and 0xE0 base (the internal address shown at the start
// of the window). Every reader saves both, enables the window and writes both back at the end.
//
// Record header at internal address o: bits 16-31 identifier, bits 2-15 next pointer value v,
// bits 0-1 its kind (0: v; 1: v with bits 16-31 of the word at o-4; 2: o+v; 3: invalid).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/status/status.h"

namespace nQX9713K000::nQXAPAL000 {

class tPCIDevice;

// Windowed reads of the bridge's internal address space.
class tVEXL {
public:
  enum tMode : uint32_t { kDirect = 1, kWindowed = 4 };

  // Reads internal address address. A read that would fall outside BAR 0 sets -52003 and returns
  // all ones.
  uint32_t read32(uint32_t address, tStatus& status);
  uint16_t read16(uint32_t address, tStatus& status);
  uint8_t read8(uint32_t address, tStatus& status);

  // Saves 0xC0 and 0xE0 and enables the window (windowed mode).
  void saveAndEnableWindow();
  // Writes the saved 0xC0 and 0xE0 back.
  void restoreWindow();
  // Direct mode reads internal addresses at the same offset of BAR 0.
  void setDirectMode();
  // Windowed mode (re-)enables the window.
  void setWindowedMode();

  tMode getMode() const { return mode_; }
  volatile uint8_t* getMappedBar() const { return bar_; }
  uint64_t getBarSize() const { return barSize_; }

protected:
  tVEXL() = default;
  void attach(volatile uint8_t* bar, uint64_t barSize) {
    bar_ = bar;
    barSize_ = barSize;
  }

private:
  volatile uint8_t* locate(uint32_t address, uint32_t width, tStatus& status);

  volatile uint8_t* bar_ = nullptr;
  uint64_t barSize_ = 0;
  tMode mode_ = kWindowed;
  uint32_t savedControl_ = 0;
  uint32_t savedBase_ = 0;
  uint32_t windowOffset_ = 0;
  uint32_t lastBase_ = 0;
  uint32_t windowMask_ = 0;
};

template <typename tBus> class tQXCapabilityPCIAccessor;

// A record reader. A non-zero address doubles as the search start: the next search begins with
// the record after it.
template <typename tBus> class tCapability {
public:
  virtual ~tCapability() = default;
  virtual uint32_t getID() const = 0;
  virtual void readCapability(tQXCapabilityPCIAccessor<tBus>& accessor, uint32_t address, tStatus& status) = 0;

  uint32_t getAddress() const { return address_; }
  void setAddress(uint32_t address) { address_ = address; }

protected:
  uint32_t address_ = 0;
};

// Walks the capability list.
template <typename tBus> class tQXCapabilityPCIAccessor : public tBus {
public:
  // Longest list walked before it counts as looping or endless.
  static constexpr uint32_t kMaximumRecords = 256;

  // Finds the record's identifier after the record's address (or from the list start) and has
  // the record read itself; the window registers look unchanged afterwards.
  void getCapability(tCapability<tBus>& record, tStatus& status);
  // The address of the record after the one at address with header.
  uint32_t _findNextOffset(uint32_t address, uint32_t header, tStatus& status);

  uint32_t getListStart() const { return listStart_; }

protected:
  uint32_t listStart_ = 0;
};

// Locates the list of the bridge behind a PCI device's BAR 0.
class tQXCapabilityVEXLAccessor : public tQXCapabilityPCIAccessor<tVEXL> {
public:
  // Maps BAR 0 (the caller unmaps it, getMappedBar) and finds the list start through the three
  // internal addresses: a pointer p at pointerAddress; the word at p selects listStart1 (bit 0 set)
  // or listStart0.
  tQXCapabilityVEXLAccessor(tPCIDevice& device, tStatus& status, uint32_t pointerAddress, uint32_t listStart0,
                            uint32_t listStart1);

  tPCIDevice& getDevice() const { return device_; }

protected:
  // Over an already mapped BAR 0 (the device's constructor maps it first).
  void locateList(volatile uint8_t* bar, uint64_t barSize, tStatus& status, uint32_t pointerAddress,
                  uint32_t listStart0, uint32_t listStart1);

private:
  tPCIDevice& device_;
};

// Identifier 4: the 64-bit serial number at o+4 (low) and o+8 (high).
template <typename tBus> class tSerialNumber : public tCapability<tBus> {
public:
  static constexpr uint32_t kID = 4;
  uint32_t getID() const override { return kID; }
  void readCapability(tQXCapabilityPCIAccessor<tBus>& accessor, uint32_t address, tStatus& status) override;
  uint64_t getSerialNumber() const { return serialNumber_; }

private:
  uint64_t serialNumber_ = 0;
};

// Identifier 0x4741: the address A of the register holding the geographic address at o+4 and its
// descriptor D at o+8 (bits 0-3 address space: 0 none, 1 direct, 4 windowed; bits 8-10 width:
// 1 8-bit, 2 16-bit, else 32-bit; bits 16-20 right shift). The address is (value >> shift) & 0x1F.
template <typename tBus> class tGeographicAddress : public tCapability<tBus> {
public:
  static constexpr uint32_t kID = 0x4741;
  explicit tGeographicAddress(uint32_t initial = 0xFFFFFFFFu) : geographicAddress_(initial) {}
  uint32_t getID() const override { return kID; }
  void readCapability(tQXCapabilityPCIAccessor<tBus>& accessor, uint32_t address, tStatus& status) override;
  uint32_t getGeographicAddress() const { return geographicAddress_; }

private:
  uint32_t geographicAddress_;
};

// Identifier 1: a byte count n at o+4 and n bytes from o+8.
template <typename tBus> class tDeviceSpecific : public tCapability<tBus> {
public:
  static constexpr uint32_t kID = 1;
  // Largest record taken; a larger count is treated as malformed.
  static constexpr uint32_t kMaximumLength = 0x10000;
  tDeviceSpecific() = default;
  ~tDeviceSpecific() override;
  tDeviceSpecific(const tDeviceSpecific&) = delete;
  tDeviceSpecific& operator=(const tDeviceSpecific&) = delete;
  uint32_t getID() const override { return kID; }
  void readCapability(tQXCapabilityPCIAccessor<tBus>& accessor, uint32_t address, tStatus& status) override;
  const uint8_t* getData() const { return data_; }
  uint32_t getLength() const { return length_; }

private:
  uint8_t* data_ = nullptr;
  uint32_t length_ = 0;
};

extern template class tQXCapabilityPCIAccessor<tVEXL>;
extern template class tSerialNumber<tVEXL>;
extern template class tGeographicAddress<tVEXL>;
extern template class tDeviceSpecific<tVEXL>;

} // namespace nQX9713K000::nQXAPAL000
