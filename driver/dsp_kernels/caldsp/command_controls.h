// The calibration DSP command controls of both layouts. Each embeds the register map of its
// layout over a register target of its own and works by setting fields in a register's shadow
// and flushing that register, which writes it only when the shadow changed or the register is
// dirty; pulse bits are sent once per request. The CalIn controls read the block's capabilities
// into their traits once, at construction.
#pragma once

#include <stdint.h>

#include "dsp_kernels/caldsp/interfaces.h"
#include "register_access/ifw/context.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "regmaps/CalDSPRegistersV1.h"
#include "regmaps/CalDSPRegistersV2.h"

namespace caldspk {

inline constexpr uint16_t kCalDSPV1UID = 1681;
inline constexpr uint16_t kCalDSPV2UID = 1682;
inline constexpr qxfxptype::Configuration kFrequencyShiftFormat{true, 48, 0};
inline constexpr qxfxptype::Configuration kSecondFormatV1{true, 48, 18};
inline constexpr qxfxptype::Configuration kSecondFormatV2{true, 38, 18};

class CalInDSPCommandControlV1 : public CalInDSPCommandControlInterface {
public:
  static constexpr uint16_t getUID() { return kCalDSPV1UID; }
  CalInDSPCommandControlV1(qxifw::InstructionTarget& target, const qxifw::ContextInterface& context, tStatus& status);
  ~CalInDSPCommandControlV1() override;

  // Exactly one frequency shift; the parameters go to register 3 in one write.
  void configureMeasurement(const MeasurementSettings& settings, tStatus& status) override;
  void resetFrequencyShift(tStatus& status) override;
  void startMeasurement(tStatus& status) override;
  void setRawIQDebugEnable(bool enable, tStatus& status) override;
  void getTraits(CalInDSPTraits& traits, tStatus& status) override;
  void reUseCapturedData(bool reUse, tStatus& status) override;
  // A default measurement at frequency shift 0, then a start.
  void clearErrors(tStatus& status) override;
  bool getFIFOOverflowStatus(tStatus& status) override;

  void markDirty(tStatus& status) override {
    if (status.isNotFatal()) registers_.markDirtyRegMap();
  }
  nCalDSPRegistersV1::tCalDSPRegistersV1& registers() { return registers_; }

private:
  void readTraits(tStatus& status);

  qxifw::InstructionTargetMXRM registerTarget_;
  nCalDSPRegistersV1::tCalDSPRegistersV1 registers_;
  CalInDSPTraits traits_;
};

class CalInDSPCommandControlV2 : public CalInDSPCommandControlInterface {
public:
  static constexpr uint16_t getUID() { return kCalDSPV2UID; }
  CalInDSPCommandControlV2(qxifw::InstructionTarget& target, const qxifw::ContextInterface& context, tStatus& status);
  ~CalInDSPCommandControlV2() override;

  // One to maxFrequencyShiftCount frequency shifts, the first four to registers 16-19 (the rest
  // are not written); the parameters go to register 3 in one write.
  void configureMeasurement(const MeasurementSettings& settings, tStatus& status) override;
  void resetFrequencyShift(tStatus& status) override;
  void startMeasurement(tStatus& status) override;
  void setRawIQDebugEnable(bool enable, tStatus& status) override;
  void getTraits(CalInDSPTraits& traits, tStatus& status) override;
  void reUseCapturedData(bool reUse, tStatus& status) override;
  void clearErrors(tStatus& status) override;
  bool getFIFOOverflowStatus(tStatus& status) override;

  void markDirty(tStatus& status) override {
    if (status.isNotFatal()) registers_.markDirtyRegMap();
  }
  nCalDSPRegistersV2::tCalDSPRegistersV2& registers() { return registers_; }

private:
  void readTraits(tStatus& status);

  qxifw::InstructionTargetMXRM registerTarget_;
  nCalDSPRegistersV2::tCalDSPRegistersV2 registers_;
  CalInDSPTraits traits_;
};

class CalOutDSPCommandControlV1 : public CalOutDSPCommandControlInterface {
public:
  static constexpr uint16_t getUID() { return kCalDSPV1UID; }
  CalOutDSPCommandControlV1(qxifw::InstructionTarget& target, const qxifw::ContextInterface& context, tStatus& status);
  ~CalOutDSPCommandControlV1() override;

  void configureOutputSettings(const OutputSettings& settings, tStatus& status) override;
  void resetFrequencyShift(tStatus& status) override;
  // Reads the block's capabilities on every call.
  void getTraits(CalOutDSPTraits& traits, tStatus& status) override;

  void markDirty(tStatus& status) override {
    if (status.isNotFatal()) registers_.markDirtyRegMap();
  }
  nCalDSPRegistersV1::tCalDSPRegistersV1& registers() { return registers_; }

private:
  qxifw::InstructionTargetMXRM registerTarget_;
  nCalDSPRegistersV1::tCalDSPRegistersV1 registers_;
};

class CalOutDSPCommandControlV2 : public CalOutDSPCommandControlInterface {
public:
  static constexpr uint16_t getUID() { return kCalDSPV2UID; }
  CalOutDSPCommandControlV2(qxifw::InstructionTarget& target, const qxifw::ContextInterface& context, tStatus& status);
  ~CalOutDSPCommandControlV2() override;

  void configureOutputSettings(const OutputSettings& settings, tStatus& status) override;
  void resetFrequencyShift(tStatus& status) override;
  void getTraits(CalOutDSPTraits& traits, tStatus& status) override;

  void markDirty(tStatus& status) override {
    if (status.isNotFatal()) registers_.markDirtyRegMap();
  }
  nCalDSPRegistersV2::tCalDSPRegistersV2& registers() { return registers_; }

private:
  qxifw::InstructionTargetMXRM registerTarget_;
  nCalDSPRegistersV2::tCalDSPRegistersV2 registers_;
};

namespace internal {

// Both factories serve both layouts and build the class of the element's UID.
struct CalInDSPCommandControlFactory {
  static bool serves(uint16_t UID) { return UID == kCalDSPV1UID || UID == kCalDSPV2UID; }
  static CalInDSPCommandControlInterface* create(const qxifw::ContextInterface& context,
                                                 qxifw::InstructionTarget& target, tStatus& status);
};

struct CalOutDSPCommandControlFactory {
  static bool serves(uint16_t UID) { return UID == kCalDSPV1UID || UID == kCalDSPV2UID; }
  static CalOutDSPCommandControlInterface* create(const qxifw::ContextInterface& context,
                                                  qxifw::InstructionTarget& target, tStatus& status);
};

} // namespace internal

} // namespace caldspk
