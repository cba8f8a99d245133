// The handler a PCI device's interrupt routine calls.
#pragma once

namespace nQX9713K000::nQXAPAL000 {

class iPrimaryInterruptHandler {
public:
  virtual ~iPrimaryInterruptHandler() {}
  // Runs at interrupt level; true when the interrupt was the device's.
  virtual bool handleInterrupt() = 0;
};

} // namespace nQX9713K000::nQXAPAL000
