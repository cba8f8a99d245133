// The kernel callbacks of the device framework, as the driver entry places them in the record.
#pragma once

#include "qxkal/kal.h"

namespace nQX9713K000::nQXAPAL000 {

struct tDeviceCallbacks {
  nQXKAL200_tOpenCallback open;
  nQXKAL200_tCloseCallback close;
  nQXKAL200_tReadWriteCallback read;
  nQXKAL200_tReadWriteCallback write;
  nQXKAL200_tIoctlCallback ioctl;
  nQXKAL200_tDeviceCallback stopDevice;
  nQXKAL200_tMapCallback mapMemory;
  nQXKAL200_tUnmapCallback unmapMemory;
  nQXKAL200_tDeviceCallback finalRelease;
};

const tDeviceCallbacks& getDeviceCallbacks();

} // namespace nQX9713K000::nQXAPAL000
