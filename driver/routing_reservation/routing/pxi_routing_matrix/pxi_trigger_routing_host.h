// The FPGA's PXI trigger routing matrix: the host that discovers the block, checks its identity and
// version and writes routing registers with the enable sequencing the block needs, and the route
// programmer through which the routing engine reaches it.
//
// Neither keeps a lock: the routing engine calls the programmer with the routing resources' mutex
// held, and the builders run under the device's serialisation.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "register_access/ifw/context.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "regmaps/PxiRoutingMatrixRegMap.h"
#include "routing_reservation/routing/route_programmer.h"

namespace qxpxiroutingmatrix {

using tStatus = nQXAPALS100::tStatus;

struct RoutingMatrixVersion {
  uint32_t majorVersion;
  uint32_t version;
  uint32_t oldestCompatibleVersion;
};

// The version of the block this driver programs.
extern const RoutingMatrixVersion expectedRoutingMatrixVersion;

// Where the block lies in the FPGA's subsystem tree, and its element identity.
inline constexpr uint16_t kSharedBlockUID = 2406;
inline constexpr uint16_t kRoutingMatrixUID = 103;

// Status codes of the block.
inline constexpr int64_t kStatusNoHost = -1074101697;
inline constexpr int64_t kStatusBlockTooOld = -1074101699;
inline constexpr int64_t kStatusDriverTooOldForBlock = -1074101700;
inline constexpr int64_t kStatusRegisterOutOfRange = -1074101702;
inline constexpr int64_t kStatusLineCountOutOfRange = -1074101704;
inline constexpr int64_t kStatusVersionMismatch = -1074101705;
inline constexpr int64_t kStatusDriverTooOld = -1074101706;
inline constexpr int64_t kStatusBlockOlderThanExpected = -1074101707;

class PxiTriggerRoutingHost {
public:
  static constexpr uint32_t kHighestRegister = 2050;
  static constexpr uint32_t kCacheEntries = 32;

  // Discovery runs when the status is clean and reports into the host status, never into status:
  // its failure surfaces at the first programRoute. context must outlive the host.
  PxiTriggerRoutingHost(qxifw::InstructionTarget& target, const qxifw::ContextInterface& context, bool cacheRoutes,
                        tStatus& status);
  PxiTriggerRoutingHost(const PxiTriggerRoutingHost&) = delete;
  PxiTriggerRoutingHost& operator=(const PxiTriggerRoutingHost&) = delete;

  // The major version from register 11, or 0 for a block older than version 4.
  uint32_t getMajorVersion() const { return elementVersion_ < 4 ? 0 : majorVersion_; }
  // Binds the expected version and checks the block against it; until then every programRoute fails.
  void setExpectedVersion(const RoutingMatrixVersion& expected);
  // Writes one routing register: the value as it is outside 512 to 1023; there, by the enable bit 31,
  // never changing the enable bit and the selector in one write.
  void programRoute(uint32_t reg, uint32_t value, tStatus& status);

  const tStatus& getHostStatus() const { return hostStatus_; }
  // Line counts of registers 5, 6, 7 and 12.
  uint32_t getLineCount(uint32_t index) const { return index < 4 ? lineCounts_[index] : 0; }
  qxpxiroutingmatrix_regmap::tPxiRoutingMatrixRegMap& getRegisterMap() { return map_; }

private:
  void discover();
  void checkVersion();
  void fail(int64_t code, uint64_t line);

  const qxifw::ContextInterface& context_;
  qxifw::InstructionTargetMXRM accessor_;
  qxpxiroutingmatrix_regmap::tPxiRoutingMatrixRegMap map_;
  bool cacheRoutes_;
  uint32_t routeCacheA_[kCacheEntries]; // registers 512 to 543
  uint32_t routeCacheB_[kCacheEntries]; // registers 768 to 799
  uint32_t lineCounts_[4];
  uint32_t elementVersion_;
  uint32_t elementOldestCompatibleVersion_;
  uint32_t majorVersion_;
  uint32_t version_;
  uint32_t oldestCompatibleVersion_;
  RoutingMatrixVersion expected_;
  bool expectedVersionSet_;
  nQXAPALS100::tExtendedStatus hostStatus_; // the first error of discovery and of the version check
};

// The route programmer of the routing engine on this board: every write goes to the host.
class PxiRouteProgrammer final : public qxark::RouteProgrammerInterface {
public:
  explicit PxiRouteProgrammer(PxiTriggerRoutingHost* host) : host_(host) {}
  ~PxiRouteProgrammer() override;
  void begin(tStatus& status) override {}
  // The resource index is not used.
  void write(uint32_t resourceIndex, uint32_t reg, uint32_t value, tStatus& status) override;
  void commit(tStatus& status) override {}

private:
  PxiTriggerRoutingHost* host_;
};

} // namespace qxpxiroutingmatrix
