// A block whose two setting components share the word at offset 0: the first in the low bits,
// the second shifted up by the first's word length, each cut to its word length. The word goes
// out as one posted (unacknowledged) write. The gain and offset controls keep one of these.
#pragma once

#include <stdint.h>

#include "dsp_kernels/shared/dsp_support.h"
#include "dsp_kernels/shared/settings_copy.h"

namespace qxdspcontrol {

// Settings and Formats are records of two members, first and second.
template <class Settings, class Formats>
class PackedPairBlock {
public:
  static constexpr uint64_t kOffset = 0;

  PackedPairBlock(const Formats& formats, const Settings& initial, const qxifw::ContextInterface& context,
                  qxifw::InstructionTarget& target)
      : formats_(formats), settings_(SettingsCopy<Settings>(initial)), context_(&context), target_(&target) {}

  static uint64_t pack(const Settings& settings) {
    return maskedRaw(settings.first) | (maskedRaw(settings.second) << settings.first.getConfiguration().wordLength());
  }

  void getFormats(Formats& formats, tStatus& status) const {
    if (status.isNotFatal()) formats = formats_;
  }
  // Both components in their formats with fitting raw values, or -52005 and nothing stored.
  void deploy(const Settings& settings, tStatus& status, const char* file) {
    if (status.isFatal()) return;
    if (!acceptNumber(settings.first, formats_.first, status, file, __LINE__) ||
        !acceptNumber(settings.second, formats_.second, status, file, __LINE__))
      return;
    settings_->working = settings;
  }
  void commit(tStatus& status, bool force) {
    if (status.isFatal()) return;
    // The live place's settings, looked up once (a request does not change place).
    SettingsCopy<Settings>& settings = *settings_;
    if (settings.unchanged(force)) return;
    write(settings, settings.working, status);
  }
  void write(const Settings& settings, tStatus& status) { write(*settings_, settings, status); }
  // Puts back what deploys had staged, as staged() of the control read it.
  void restage(const Settings& settings) { settings_->working = settings; }
  void markDirty(tStatus& status) {
    if (status.isNotFatal()) settings_->valid = false;
  }

  const Formats& formats() const { return formats_; }
  const SettingsCopy<Settings>& settings() const { return *settings_; }

private:
  void write(SettingsCopy<Settings>& copy, const Settings& settings, tStatus& status) {
    if (status.isFatal()) return;
    copy.valid = false;
    const auto writing = settings_.writing([](auto& copy) { copy.valid = false; });
    writeBlockRegister(*context_, *target_, kOffset, pack(settings), false, status);
    copy.written(settings, status);
  }

  Formats formats_;
  arm::places::Placed<SettingsCopy<Settings>> settings_;
  const qxifw::ContextInterface* context_;
  qxifw::InstructionTarget* target_;
};

} // namespace qxdspcontrol
