// The equalizer kernel: resources over the equalizer command control map, and sessions that cut a
// caller's flat coefficient array into the block's sets. A session whose path names no equalizer
// is still created; it reports layout -1 and -52010 from its operations.
#pragma once

#include <stdint.h>

#include "dsp_kernels/eq/command_control.h"
#include "dsp_kernels/kernels/kernel_resources.h"

namespace equalizerk {

namespace eq = qxdspcontrol::v1::eq;
using tStatus = nQXAPALS100::tStatus;

using EqualizerMap = dspk::CommandControlMap<eq::CommandControlInterface, internal::EQCommandControlFactory>;

// How a session cuts the coefficient array into sets.
enum : int32_t {
  kLayoutNone = -1,
  kLayoutFourSets = 0,
  kLayoutTwoSets = 1,
};

// What getTraits reports (16 bytes as the request carries it).
struct EqualizerSessionTraits {
  int32_t layout;
  uint32_t tapsPerSet;
  uint32_t totalCoefficients;
  bool ready;
  uint8_t reserved[3];
};
static_assert(sizeof(EqualizerSessionTraits) == 16);

class EqualizerSession {
public:
  virtual ~EqualizerSession() = default;
  // Copies the layout; neither the status nor the command control is looked at.
  virtual void getTraits(EqualizerSessionTraits& traits) = 0;
  virtual void getFixedPointConfiguration(qxfxptype::Configuration& coefficientFormat,
                                          qxfxptype::Configuration& scalarFormat) = 0;
  // Exactly totalCoefficients numbers, set after set; then the scalar setting.
  virtual void deploySettings(const qxhtl::Vector<qxfxptype::Number>& coefficients, const qxfxptype::Number& scalar,
                              tStatus& status) = 0;
  // Message 0 commits (not forced); any other is refused with -52005.
  virtual void sendMessage(uint32_t message, tStatus& status) = 0;
  virtual void markDirty(tStatus& status) = 0;
  // What deploys staged in the block (see eq::CommandControlInterface); a session on no equalizer
  // has nothing staged.
  using Staged = eq::StagedSettings;
  virtual void saveStaged(Staged& into, tStatus& status) const = 0;
  virtual void restage(const Staged& from) = 0;
};

class EqualizerSessionImpl : public EqualizerSession {
public:
  static constexpr uint32_t kMessageCommit = 0;

  EqualizerSessionImpl(const EqualizerMap& map, const qxhtl::Vector<dspki::PathElement>& path, tStatus& status);
  ~EqualizerSessionImpl() override;

  void getTraits(EqualizerSessionTraits& traits) override;
  void getFixedPointConfiguration(qxfxptype::Configuration& coefficientFormat,
                                  qxfxptype::Configuration& scalarFormat) override;
  void deploySettings(const qxhtl::Vector<qxfxptype::Number>& coefficients, const qxfxptype::Number& scalar,
                      tStatus& status) override;
  void sendMessage(uint32_t message, tStatus& status) override;
  void markDirty(tStatus& status) override;
  void saveStaged(Staged& into, tStatus& status) const override {
    if (commandControl_ != nullptr) commandControl_->saveStaged(into, status);
  }
  void restage(const Staged& from) override {
    if (commandControl_ != nullptr) commandControl_->restage(from);
  }

  eq::CommandControlInterface* getCommandControl() const { return commandControl_; }

private:
  bool present(tStatus& status, uint64_t line) const;
  void readLayout(tStatus& status);

  eq::CommandControlInterface* commandControl_;
  int32_t layout_ = kLayoutNone;
  uint32_t tapsPerSet_ = 0;
  uint32_t totalCoefficients_ = 0;
  bool ready_ = false;
  qxfxptype::Configuration coefficientFormat_;
  qxfxptype::Configuration scalarFormat_;
};

class EqualizerResources {
public:
  virtual ~EqualizerResources() = default;
  virtual EqualizerSession* createSession(const qxhtl::Vector<dspki::PathElement>& path, tStatus& status) = 0;
  virtual void markDirty(uint8_t subsystem, tStatus& status) = 0;
  // On success the map owns the command control; otherwise the caller keeps it.
  virtual void attachNonIfwElement(const qxhtl::Vector<dspki::PathElement>& path, eq::CommandControlInterface* control,
                                   tStatus& status) = 0;
};

class EqualizerResourcesImpl : public dspk::KernelResources<EqualizerResources, eq::CommandControlInterface,
                                                            internal::EQCommandControlFactory, EqualizerSessionImpl> {
public:
  EqualizerResourcesImpl(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root);
  ~EqualizerResourcesImpl() override;
  void attachNonIfwElement(const qxhtl::Vector<dspki::PathElement>& path, eq::CommandControlInterface* control,
                           tStatus& status) override {
    map_.attachNonIfwElement(path, control, status);
  }
};

} // namespace equalizerk
