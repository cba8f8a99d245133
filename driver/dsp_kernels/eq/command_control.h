// The equalizer block: an FIR filter whose shape (type, taps, coefficient order, phases) the
// command control reads once from the block's EQ common registers, and whose coefficient sets it
// keeps in memory and loads as one acknowledged batch of write instructions: a bank select at
// offset 2 and the bank's coefficients at offset 3 per bank (or, on a two-set block, both sets'
// coefficients in one word each), then the scalar setting at offset 5. The ADC's FIR-filter
// primitive implements the same interface outside the FPGA.
#pragma once

#include <stdint.h>

#include "dsp_kernels/shared/create_checked.h"
#include "platform/containers/vector.h"
#include "platform/numeric/fixed_point.h"
#include "register_access/ifw/context.h"
#include "register_access/places.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "regmaps/qxInstrDspControlRegisters_EQCommon.h"

namespace qxdspcontrol::v1::eq {

using tStatus = nQXAPALS100::tStatus;

inline constexpr uint32_t kSetCount = 4;

// Filter modes.
enum : uint32_t {
  kFilterModeUnknown = 0,
  kFilterModeFourSets = 1,
  kFilterModeTwoSets = 2,
};

struct EqTraits {
  qxfxptype::Configuration coefficientFormat;
  qxfxptype::Configuration scalarFormat;
  uint8_t taps = 0;
  uint32_t filterMode = kFilterModeUnknown;
};

// Per place: the coefficient sets and scalar deploys staged, and what the last commit wrote.
struct Staged {
  qxhtl::Vector<qxfxptype::Number> sets[4];
  qxfxptype::Number scalar;
  qxhtl::Vector<qxfxptype::Number> deployedSets[4];
  qxfxptype::Number deployedScalar;
  bool deployedValid = false;
};
// A list's place takes the hardware's sets into the storage its construction reserved: the copy
// allocates nothing and cannot fail.
void copyPlace(Staged& to, const Staged& from);

// What deploys staged for the next commit: the coefficient sets, each as long as the block takes
// it, and the scalar.
struct StagedSettings {
  qxhtl::Vector<qxfxptype::Number> sets[4];
  qxfxptype::Number scalar;
};

class CommandControlInterface {
public:
  virtual void getTraits(EqTraits& traits, tStatus& status) = 0;
  // count numbers from each enabled set's pointer; pointers of sets the block does not use are
  // not looked at.
  virtual void deployCoefficients(uint64_t count, const qxfxptype::Number* set0, const qxfxptype::Number* set1,
                                  const qxfxptype::Number* set2, const qxfxptype::Number* set3, tStatus& status) = 0;
  virtual void deployScalarSetting(const qxfxptype::Number& scalar, tStatus& status) = 0;
  virtual void commit(tStatus& status, bool force) = 0;
  virtual void markDirty(tStatus& status) = 0;
  // What deploys staged for the next commit, in the live place; no hardware access. A deploy that
  // is refused or whose answer is lost puts it back, so no later commit writes it. The copy out
  // allocates: one that fails sets the status; the copy back allocates nothing.
  virtual void saveStaged(StagedSettings& into, tStatus& status) const = 0;
  virtual void restage(const StagedSettings& from) = 0;
  virtual ~CommandControlInterface() = default;
};

class CommandControl : public CommandControlInterface {
public:
  static constexpr qxfxptype::Configuration kCoefficientFormat{true, 18, 1};
  static constexpr qxfxptype::Configuration kScalarFormat{false, 64, 32};
  static constexpr int64_t kDefaultFirstCoefficient = 0x1999A; // about 0.8
  static constexpr uint64_t kBankSelectOffset = 2;
  static constexpr uint64_t kCoefficientOffset = 3;
  static constexpr uint64_t kScalarOffset = 5;
  static constexpr uint32_t kRegisterWindowSize = 256;
  static constexpr uint16_t getUID() { return 1615; }

  CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status);
  ~CommandControl() override;
  CommandControl(const CommandControl&) = delete;
  CommandControl& operator=(const CommandControl&) = delete;

  void getTraits(EqTraits& traits, tStatus& status) override;
  // count must equal the taps, every enabled set's pointer be given and every number be in the
  // coefficient format with a fitting raw value; otherwise -52005 and nothing is stored.
  void deployCoefficients(uint64_t count, const qxfxptype::Number* set0, const qxfxptype::Number* set1,
                          const qxfxptype::Number* set2, const qxfxptype::Number* set3, tStatus& status) override;
  void deployScalarSetting(const qxfxptype::Number& scalar, tStatus& status) override;
  // Writes every bank and the scalar when anything differs from the last load, when forced, or
  // when no valid load is known.
  void commit(tStatus& status, bool force) override;
  void markDirty(tStatus& status) override;
  void saveStaged(StagedSettings& into, tStatus& status) const override;
  void restage(const StagedSettings& from) override;

  uint32_t getBlockType() const { return blockType_; }
  uint64_t getPhases() const { return phases_; }
  bool isNaturalOrder() const { return naturalOrder_; }

private:
  void readBlock(tStatus& status);
  void loadFourBanks(tStatus& status);
  void loadTwoBanks(tStatus& status);
  void append(uint64_t offset, uint64_t data, tStatus& status);
  bool unchanged() const;

  qxfxptype::Configuration coefficientFormat_;
  qxfxptype::Configuration scalarFormat_;
  uint8_t taps_ = 0;
  uint32_t filterMode_ = kFilterModeUnknown;
  bool naturalOrder_ = true;
  uint64_t phases_ = 1;
  uint32_t blockType_ = 0;
  bool setEnabled_[kSetCount] = {false, false, false, false};
  arm::places::Placed<Staged> state_;
  const qxifw::ContextInterface* context_;
  qxifw::InstructionTarget* target_;
  qxifw::InstructionTargetMXRM registerTarget_;
  qxinstrdspcontrolregisters_eqcommon::tqxInstrDspControlRegisters_EQCommon registers_;
  qxhtl::Vector<qxifw::WriteInstruction> instructions_;
};

} // namespace qxdspcontrol::v1::eq

namespace equalizerk::internal {

using EQCommandControlFactory = qxdspcontrol::SingleBlockFactory<qxdspcontrol::v1::eq::CommandControlInterface,
                                                                 qxdspcontrol::v1::eq::CommandControl>;

} // namespace equalizerk::internal
