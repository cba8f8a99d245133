// The deploy and commit skeleton of the small DSP blocks: the working settings that deploys
// overwrite, the settings the last successful write put into the block, and whether that copy
// still matches the block. Each control keeps its own write plan around it.
#pragma once

#include "platform/status/status.h"
#include "register_access/places.h"

namespace qxdspcontrol {

template <class Settings>
struct SettingsCopy {
  explicit constexpr SettingsCopy(const Settings& initial) : working(initial), deployed(initial) {}

  // True when a commit has nothing to write: not forced, the copy valid and unchanged.
  bool unchanged(bool force) const { return !force && valid && working == deployed; }
  // After a write of s: the block holds s when the status holds no error.
  void written(const Settings& s, const nQXAPALS100::tStatus& status) {
    if (status.isFatal()) return;
    deployed = s;
    valid = true;
  }

  Settings working;
  Settings deployed;
  bool valid = false;
};

} // namespace qxdspcontrol
