/*
 * Builds the list of seven property records that describe the device and tracks which of them the
 * kernel layer holds. A start calls clear() and then publish(), which reads the capability records
 * and appends the records it can fill. After registration, noteRegistered() remembers the values,
 * so that matchesRegistered() can later tell whether a rebuilt list still needs registering. The
 * records are members and the list holds pointers to them, so a record's handle outlives any
 * rebuild of the list until withdraw() gives it back.
 */
#include "device_core/device_attributes.h"

#include "device_core/driver_callbacks.h"
#include "platform/bridge/capability.h"
#include "platform/runtime/text.h"
#include "platform/status/status_codes.h"
#include "qxkal/kal.h"

namespace nQX9713K000 {
namespace {

using nQXAPAL000::kComponentName;
using nQXAPAL000::tPropertyEntry;
using tStatus = nQXAPALS100::tStatus;

constexpr const char kFile[] = "source/qx9713k/tDeviceRfVyr";

void prepare(tPropertyEntry& entry, const char* name, nQXAPAL000::tPropertyType type) {
  entry.name = name;
  entry.type = type;
  entry.handle = nullptr;
  // Clears all 64 bits because matchesRegistered() compares the whole value, while some records
  // later fill only 32 of them.
  entry.value.unsigned64 = 0;
  entry.data = nullptr;
}

} // namespace

DeviceAttributes::DeviceAttributes()
    : serialNumberText_{}, serialNumber_(-1), registeredValues_{}, registeredSerialNumber_(-1), list_{}, count_(0) {
  prepare(geographicAddressRecord_, "pxiGeographicAddress", nQXAPAL000::kPropertyTypeUnsigned32);
  prepare(serialNumberRecord_, "serialNumber", nQXAPAL000::kPropertyTypeText);
  prepare(manufacturerRecord_, "manufacturerName", nQXAPAL000::kPropertyTypeText);
  prepare(modelRecord_, "modelName", nQXAPAL000::kPropertyTypeText);
  prepare(moduleRevisionRecord_, "moduleRevision", nQXAPAL000::kPropertyTypeUnsigned32);
  prepare(productNameRecord_, "vyrProductName", nQXAPAL000::kPropertyTypeText);
  prepare(targetClassRecord_, "vyrFpgaTargetClass", nQXAPAL000::kPropertyTypeText);
  writeSerialNumberText();
}

// A start that left a registered record out of the list (a failed start, a capability read that
// failed) would otherwise keep its registration for ever: the platform withdraws the list only.
DeviceAttributes::~DeviceAttributes() { withdraw(); }

// A non-null handle is the only mark of a registration. It is cleared after unregistering, so a
// second call, such as the destructor's, finds nothing to give back and returns false.
bool DeviceAttributes::withdraw() {
  tPropertyEntry* records[] = {&geographicAddressRecord_, &serialNumberRecord_, &manufacturerRecord_, &modelRecord_,
                               &moduleRevisionRecord_,    &productNameRecord_,  &targetClassRecord_};
  static_assert(sizeof records / sizeof records[0] == kRecordCount);
  bool registered = false;
  for (tPropertyEntry* record : records) {
    if (record->handle == nullptr) continue;
    registered = true;
    nQXKAL200_unregisterProperty(record->handle);
    record->handle = nullptr;
  }
  return registered;
}

// Copies all seven values, listed or not; matchesRegistered() ignores the copy of a record that
// has no handle. The array order must be the same in both methods, since the copies are matched by
// index.
void DeviceAttributes::noteRegistered() {
  const tPropertyEntry* records[] = {&geographicAddressRecord_, &serialNumberRecord_, &manufacturerRecord_,
                                     &modelRecord_,             &moduleRevisionRecord_, &productNameRecord_,
                                     &targetClassRecord_};
  for (uint32_t i = 0; i < kRecordCount; ++i) registeredValues_[i] = records[i]->value.unsigned64;
  registeredSerialNumber_ = serialNumber_;
}

bool DeviceAttributes::listed(const tPropertyEntry& entry) const {
  for (uint32_t i = 0; i < count_; ++i) {
    if (list_[i] == &entry) return true;
  }
  return false;
}

bool DeviceAttributes::matchesRegistered() const {
  const tPropertyEntry* records[] = {&geographicAddressRecord_, &serialNumberRecord_, &manufacturerRecord_,
                                     &modelRecord_,             &moduleRevisionRecord_, &productNameRecord_,
                                     &targetClassRecord_};
  for (uint32_t i = 0; i < kRecordCount; ++i) {
    const tPropertyEntry& record = *records[i];
    // Fails in both directions. If the module revision was registered but its next read failed,
    // its handle is set while the list lacks it, so the result is false.
    if ((record.handle != nullptr) != listed(record)) return false;
    if (record.handle == nullptr) continue;
    // The other texts are the fixed names, told apart by where they are.
    const bool same = &record == &serialNumberRecord_ ? registeredSerialNumber_ == serialNumber_
                                                      : registeredValues_[i] == record.value.unsigned64;
    if (!same) return false;
  }
  return true;
}

// Leaves values and handles alone: withdraw() still needs the handles of records that are no
// longer listed.
void DeviceAttributes::clear() {
  count_ = 0;
  list_[0] = nullptr;
}

void DeviceAttributes::append(tPropertyEntry& entry) {
  // The array has one slot more than there are records, so a full list of seven still has index 7
  // for the null terminator.
  if (count_ >= kRecordCount) return;
  list_[count_++] = &entry;
  list_[count_] = nullptr;
}

// Upper-case hexadecimal without prefix, at least eight digits.
void DeviceAttributes::writeSerialNumberText() {
  // Eight is a minimum width: 0x1A2B3C gives "001A2B3C", while a full 64-bit value gives sixteen
  // digits, which fit the 24-byte buffer with the terminator.
  nQXAPAL000::snPrintf(serialNumberText_, sizeof serialNumberText_, "%08llX",
                       static_cast<unsigned long long>(serialNumber_));
}

// Call clear() first: append() does not look for duplicates, so a second pass over an old list
// would repeat records.
void DeviceAttributes::publish(nQXAPAL000::tPCIDevice& device, DeviceSpecificCapabilities& capabilities,
                               tStatus& status) {
  // The geographic address and the module revision are listed only where this read finds them. The
  // serial number is the module's and does not change between two starts: a read that fails keeps
  // the last one read (all ones until the first).
  geographicAddressRecord_.value.unsigned64 = 0;
  moduleRevisionRecord_.value.unsigned64 = 0;
  if (status.isFatal()) return;
  using tVEXL = nQXAPAL000::tVEXL;
  nQXAPAL000::tQXCapabilityVEXLAccessor accessor(device, status, kCapabilityPointer, kCapabilityListStart0,
                                                 kCapabilityListStart1);

  nQXAPAL000::tSerialNumber<tVEXL> serial;
  accessor.getCapability(serial, status);
  // A read that fails keeps the last good serial number and leaves its error in the status.
  if (status.isNotFatal()) serialNumber_ = static_cast<int64_t>(serial.getSerialNumber());
  // Rewrites the same buffer, so the record's pointer never changes; this is why a changed serial
  // number is detected by number and not by pointer.
  writeSerialNumberText();
  serialNumberRecord_.value.text = serialNumberText_;
  append(serialNumberRecord_);

  nQXAPAL000::tGeographicAddress<tVEXL> geographic;
  accessor.getCapability(geographic, status);
  // The serial number read used this same status, so an error it left keeps the address out as
  // well.
  if (status.isNotFatal()) {
    geographicAddressRecord_.value.unsigned32 = geographic.getGeographicAddress();
    append(geographicAddressRecord_);
  }

  const nQXAPAL000::tPCIFunctionRecord& record = device.getRecord();
  // The vendor ID counts only for the model name below. With the other three IDs matching and a
  // different vendor ID, the model is "Unknown device" while product name and target class are
  // still the product's.
  const bool productDevice = record.deviceId == kPciDeviceId && record.subsystemVendorId == kPciSubsystemVendorId &&
                             record.subsystemId == kPciSubsystemId;
  manufacturerRecord_.value.text = kManufacturerName;
  append(manufacturerRecord_);
  modelRecord_.value.text = productDevice && record.vendorId == kPciVendorId ? kProductModelName : kUnknownModelName;
  append(modelRecord_);

  if (productDevice) {
    productNameRecord_.value.text = kProductModelName;
    targetClassRecord_.value.text = kProductTargetClass;
  } else {
    productNameRecord_.value.text = "";
    targetClassRecord_.value.text = "";
    status.setCode(nQXAPAL000::kStatusInvalidParameter, kComponentName, kFile, __LINE__);
  }

  if (status.isNotFatal()) {
    append(productNameRecord_);
    append(targetClassRecord_);
    nQXAPAL000::tDeviceSpecific<tVEXL> specific;
    accessor.getCapability(specific, status);
    capabilities.parse(specific.getData(), specific.getLength(), status);
    // The revision comes from the parsed bytes, so it is listed only if both the read and the
    // parse succeeded.
    if (status.isNotFatal()) {
      moduleRevisionRecord_.value.unsigned32 = capabilities.moduleRevision;
      append(moduleRevisionRecord_);
    }
  }

  // Every path that created the accessor must reach this line to release the BAR 0 mapping; the
  // early return above comes before the accessor exists.
  if (volatile uint8_t* mapped = accessor.getMappedBar()) device.unmapBAR(const_cast<uint8_t*>(mapped), 0);
}

} // namespace nQX9713K000
