// The device attributes that user mode reads as device properties: serial number, PXI geographic
// address, manufacturer, model, product name, FPGA target class and module revision. They are read
// from the bridge's capability records at every start; the same pass fills the capability record.
// Written by the start, and by a reset or a power-up that brings up a failed basecard stage again
// (all with the I/O gate closed or paused). The add-device registers the list as the device's
// properties; each of those transitions after it registers the list it rebuilt again.
#pragma once

#include <stdint.h>

#include "board_description/device_capabilities.h"
#include "platform/device/property.h"
#include "platform/pci/pci_device.h"
#include "platform/status/status.h"

namespace nQX9713K000 {

class DeviceAttributes {
public:
  static constexpr uint32_t kRecordCount = 7;
  // Where the bridge's capability list is found: the pointer word and the two list starts.
  static constexpr uint32_t kCapabilityPointer = 12;
  static constexpr uint32_t kCapabilityListStart0 = 16;
  static constexpr uint32_t kCapabilityListStart1 = 20;
  static constexpr uint32_t kSerialNumberTextSize = 24;

  static constexpr const char kProductModelName[] = "QX PXIe-9713";
  static constexpr const char kUnknownModelName[] = "Unknown device";
  static constexpr const char kProductTargetClass[] = "PXIe-9713";
  static constexpr const char kManufacturerName[] = "Varkel Measurement Systems";

  // The seven records prepared with their names and kinds, the serial number -1 and its text
  // "FFFFFFFFFFFFFFFF", an empty list.
  DeviceAttributes();
  // Withdraws a record a start left out of the list while it was still registered.
  ~DeviceAttributes();
  DeviceAttributes(const DeviceAttributes&) = delete;
  DeviceAttributes& operator=(const DeviceAttributes&) = delete;

  // Empties the property list (every start begins with it). Records stay registered with the kernel
  // layer until the device's properties are withdrawn.
  void clear();
  // Withdraws every record registered with the kernel layer; whether any was.
  bool withdraw();
  // Keeps the values of the records just registered, to compare a rebuilt list with.
  void noteRegistered();
  // Whether the kernel layer holds the list as it is: every record listed registered with the value
  // it holds now, and no other record registered.
  bool matchesRegistered() const;
  // Reads the capability records through the device's BAR 0 and appends the records that could be
  // read; capabilities is parsed from the device-specific bytes. The values an earlier read found
  // are forgotten first, but for the serial number: a read that fails, or that an error in the
  // status skips, keeps the last one read (the serial number record shows it when the read fails).
  // On an error in the status nothing else is done.
  void publish(nQXAPAL000::tPCIDevice& device, DeviceSpecificCapabilities& capabilities, nQXAPALS100::tStatus& status);

  // Null-terminated.
  nQXAPAL000::tPropertyEntry** getList() { return list_; }
  uint32_t getCount() const { return count_; }
  int64_t getSerialNumber() const { return serialNumber_; }
  const char* getSerialNumberText() const { return serialNumberText_; }

private:
  void append(nQXAPAL000::tPropertyEntry& entry);
  void writeSerialNumberText();
  bool listed(const nQXAPAL000::tPropertyEntry& entry) const;

  nQXAPAL000::tPropertyEntry geographicAddressRecord_;
  nQXAPAL000::tPropertyEntry serialNumberRecord_;
  nQXAPAL000::tPropertyEntry manufacturerRecord_;
  nQXAPAL000::tPropertyEntry modelRecord_;
  nQXAPAL000::tPropertyEntry moduleRevisionRecord_;
  nQXAPAL000::tPropertyEntry productNameRecord_;
  nQXAPAL000::tPropertyEntry targetClassRecord_;
  char serialNumberText_[kSerialNumberTextSize];
  int64_t serialNumber_;
  // The values registered, by record (in the order of records()); the serial number's text is
  // rewritten in place, so its value is kept as the number.
  uint64_t registeredValues_[kRecordCount];
  int64_t registeredSerialNumber_;
  nQXAPAL000::tPropertyEntry* list_[kRecordCount + 1];
  uint32_t count_;
};

} // namespace nQX9713K000
