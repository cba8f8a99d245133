// What every DSP kernel's resources and sessions share: the resources own the kernel's command
// control map and open sessions on it; a forwarding session holds the command control of the one
// block its path names (not owned) and passes every operation on to it.
//
// The resources object must outlive its sessions; the request layer guarantees it by refusing
// sessions of an older device generation and releasing a user's sessions when the file closes.
// No locks: calls arrive under the request layer's entry guard or while the device rebuilds its
// FPGA-dependent objects.
#pragma once

#include <stdint.h>

#include "dsp_kernels/shared/command_control_map.h"
#include "dsp_kernels/shared/create_checked.h"
#include "platform/status/status_codes.h"

namespace dspk {

// The command control at the end of the path for a session that may stand without one: a failed
// lookup leaves it without a command control and reports nothing; a warning is passed on.
template <class Map>
auto findOrNone(const Map& map, const qxhtl::Vector<dspki::PathElement>& path, tStatus& status)
    -> decltype(map.find(path, status)) {
  tStatus local;
  auto* const commandControl = map.find(path, local);
  if (local.isFatal()) return nullptr;
  status.merge(local);
  return commandControl;
}

// A session of a forwarding kernel: Iface is the kernel's command-control interface, File the
// origin of the -52010 that an operation without a command control reports.
template <class Iface, const char* File>
class ForwardingSession : public Iface {
public:
  Iface* getCommandControl() const { return commandControl_; }

protected:
  explicit ForwardingSession(Iface* commandControl) : commandControl_(commandControl) {}

  // The command control to forward to, or null with -52010.
  Iface* forward(tStatus& status) const {
    if (commandControl_ == nullptr)
      status.setCode(nQX9713K000::nQXAPAL000::kStatusNotInitialized, nQX9713K000::nQXAPAL000::kComponentName, File,
                     __LINE__);
    return commandControl_;
  }

  Iface* commandControl_;
};

// The resources of one kernel: Interface is its abstract resources class, Session its session
// class, built from (map, path, status).
template <class Interface, class Iface, class Factory, class Session>
class KernelResources : public Interface {
public:
  using Map = CommandControlMap<Iface, Factory>;

  KernelResources(qxifw::InstructionTarget& target, const qxifw::ContextInterface& root) : map_(target, root) {}

  // A new session owned by the caller, or null with the status set.
  Session* createSession(const qxhtl::Vector<dspki::PathElement>& path, tStatus& status) override {
    return qxdspcontrol::createChecked<Session>(status, map_, path);
  }
  // markDirty on every block of the FPGA subsystem (the map's construction error first).
  void markDirty(uint8_t subsystem, tStatus& status) override { map_.markDirty(subsystem, status); }

  const Map& getCommandControlMap() const { return map_; }

protected:
  Map map_;
};

} // namespace dspk
