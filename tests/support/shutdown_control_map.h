// Stands in for the health-monitor control map until that map is built: its register 0x0C, the
// shutdown interrupt control (bit 0 and bit 1 enable the two shutdown interrupt sources), with a
// shadow, reached through the map interface by field and register identifiers as the board object
// reaches it. Every other identifier gives -52005.
#pragma once

#include <cstdint>

#include "register_access/io_accessor.h"
#include "register_access/regmap.h"

namespace qxtest {

// Setters change only the shadow, flush carries it to the register and refresh loads it back; read
// and write combine these steps. The index arguments have no effect, as there is a single
// register.
class ShutdownControlMap : public arm::tRegMap {
public:
  static constexpr uint32_t kRegister = 0x0C;

  // Keeps the accessor without owning it, so it must outlive the map. The register is not read
  // here: the shadow starts at 0 whatever the hardware holds.
  ShutdownControlMap(qxvyr::kernel::IIoAccessor* accessor, uint32_t base) : accessor_(accessor), base_(base) {}

  void get(unsigned int identifier, unsigned long& value, arm::tStatus& status, unsigned int) override {
    // Cleared first, so a refused identifier or a fatal status yields 0.
    value = 0;
    if (check(identifier, status)) value = field(identifier);
  }
  void set(unsigned int identifier, unsigned long value, arm::tStatus& status, unsigned int) override {
    if (!check(identifier, status)) return;
    const uint32_t mask = maskOf(identifier);
    // A whole-register value keeps its low two bits, while a field takes any nonzero value as 1:
    // the value 2 sets bit 1 through the whole register, but sets bit 0 through the field of bit
    // 0.
    const uint32_t bits = (identifier & arm::kIdWholeRegister) ? static_cast<uint32_t>(value) & 3u : (value != 0 ? mask : 0);
    // Only the addressed bits change: with shadow 1, setting bit 1 has mask 2 and gives 3.
    const uint32_t next = (shadow_ & ~mask) | (bits & mask);
    // Stays true once set, even if a later set restores the former value, until a flush succeeds
    // or reinitialize clears it.
    dirty_ = dirty_ || next != shadow_;
    shadow_ = next;
  }
  void read(unsigned int identifier, unsigned long& value, arm::tStatus& status, unsigned int index) override {
    // Replaces the whole shadow with the register's bits, including sets not yet flushed.
    refresh(identifier, status, index);
    get(identifier, value, status, index);
  }
  void write(unsigned int identifier, unsigned long value, bool force, arm::tStatus& status,
             unsigned int index) override {
    set(identifier, value, status, index);
    // Without force, writing a value the shadow already holds causes no register access when
    // nothing else is pending.
    flush(identifier, force, status, index);
  }
  void flush(unsigned int identifier, bool force, arm::tStatus& status, unsigned int) override {
    if (!check(identifier, status) || !(dirty_ || force)) return;
    // Writes the full shadow even for a field identifier, so a pending change to the other bit
    // goes out too.
    accessor_->write32(base_ + kRegister, shadow_, status);
    // After a fatal write the change stays pending, and a later flush can send it.
    if (status.isNotFatal()) dirty_ = false;
  }
  void refresh(unsigned int identifier, arm::tStatus& status, unsigned int) override {
    if (!check(identifier, status)) return;
    const uint32_t value = accessor_->read32(base_ + kRegister, status);
    // A fatal read leaves the shadow as it was.
    if (status.isNotFatal()) shadow_ = value & 3u;
  }
  void getRegisterFormat(unsigned int identifier, unsigned int& count, arm::FieldType* types, unsigned long* masks,
                         arm::tStatus& status) const override {
    if (status.isFatal()) return;
    // Count is the arrays' capacity on entry and the number of fields on return; below 2 nothing
    // is stored and it becomes 0.
    if ((identifier & arm::kIdOffsetMask) != kRegister || count < 2) {
      status.setCode(-52002, "qx9713k", "tests/support/shutdown_control_map", __LINE__);
      count = 0;
      return;
    }
    count = 2;
    types[0] = types[1] = arm::kFieldTypeBit;
    masks[0] = 1;
    masks[1] = 2;
  }
  void flushRegMap(bool force, arm::tStatus& status) override { flush(arm::kIdWholeRegister | kRegister, force, status, 0); }
  void refreshRegMap(arm::tStatus& status) override { refresh(arm::kIdWholeRegister | kRegister, status, 0); }
  // Makes the next flush write even an unchanged shadow.
  void markDirtyRegMap() override { dirty_ = true; }
  const char* getVersion() const override { return "1.0.0a20081713"; }
  const char* getOldestCompatibleVersion() const override { return "1.0.0a14070816"; }
  ~ShutdownControlMap() override {}
  void reinitialize() override {
    shadow_ = 0;
    dirty_ = false;
  }

  uint32_t getShadow() const { return shadow_; }
  bool isDirty() const { return dirty_; }

private:
  // Callers run check first, which keeps a field's position at 0 or 1; position 1 gives mask 2.
  static uint32_t maskOf(uint32_t identifier) {
    if (identifier & arm::kIdWholeRegister) return 3u;
    return 1u << arm::positionOfIdentifier(identifier);
  }
  uint32_t field(uint32_t identifier) const {
    if (identifier & arm::kIdWholeRegister) return shadow_;
    return (shadow_ & maskOf(identifier)) != 0 ? 1 : 0;
  }
  // A status already fatal refuses the access and keeps its own code. Otherwise the offset must
  // match, the read-side bit must be clear, and a field must be at position 0 or 1.
  bool check(uint32_t identifier, arm::tStatus& status) const {
    if (status.isFatal()) return false;
    const bool known = (identifier & (arm::kIdOffsetMask | arm::kIdReadSide)) == kRegister &&
                       ((identifier & arm::kIdWholeRegister) != 0 || arm::positionOfIdentifier(identifier) <= 1);
    if (!known) status.setCode(-52005, "qx9713k", "tests/support/shutdown_control_map", __LINE__);
    return known;
  }

  qxvyr::kernel::IIoAccessor* accessor_;
  uint32_t base_;
  // Holds no bits but 0 and 1, since both set and refresh mask with 3.
  uint32_t shadow_ = 0;
  bool dirty_ = false;
};

} // namespace qxtest
