// Every FPGA reload ends the board's lists: a list a client initiated does not run past a reset, a
// stop and start, a power cycle or a shutdown's recovery, and the engine takes the next client's list
// afterwards.
#include "kalsim/kalsim.h"
#include "session_families/list_device.h"

namespace listdevice {
namespace {

using kalsim::user::File;
using Engine = board::fpga::ListEngine;

class ListReload : public ListDeviceTest {
protected:
  struct Seen {
    bool running;
    uint64_t settings, control, capabilities, initiates, aborts;
  };
  Seen seen(uint8_t subsystem) {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board->fpga().lock());
    const Engine* e = board->fpga().listEngines().engine(subsystem);
    return {e->running(), e->value(Engine::kSettings), e->value(Engine::kControl), e->value(Engine::kCapabilities),
            e->initiateCount(), e->abortCount()};
  }
  // A client's list running on the engine, with settings it committed.
  void startList(File& on, const std::vector<uint32_t>& path) {
    ASSERT_EQ(bindList(on, path), 0);
    ASSERT_EQ(send<ops::listmode_deployListSettings>(on, {0x11, 0x22, 0}), 0);
    ASSERT_EQ(send<ops::listmode_commit>(on, {0}), 0);
    ASSERT_EQ(send<ops::listmode_initiate>(on, {0}), 0);
  }
};

TEST_F(ListReload, EveryReloadEndsTheListsAndTheEnginesTakeTheNextOne) {
  const struct {
    const char* name;
    Reload reload;
  } rows[] = {{"a reset", Reload::Reset},
              {"a stop and a start", Reload::StopStart},
              {"a power-down and a power-up, then a reset", Reload::PowerCycleReset},
              {"a shutdown and its recovery, then a reset", Reload::ShutdownReset}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    File a, b;
    ASSERT_EQ(a.open("qx9713k_qx9713k"), 0);
    ASSERT_EQ(b.open("qx9713k_qx9713k"), 0);
    startList(a, kGenerationList);
    startList(b, kAcquisitionList);
    const Seen genBefore = seen(kGen), acqBefore = seen(kAcq);
    ASSERT_TRUE(genBefore.running && acqBefore.running);
    ASSERT_EQ(genBefore.settings, 0x2200000011ull) << "the settings word as the engine packs it";
    const uint64_t reloads = board->reload().reloads();

    reload(row.reload);
    if (HasFatalFailure()) return;
    ASSERT_GT(board->reload().reloads(), reloads);
    for (const auto& [subsystem, before] : {std::pair{kGen, genBefore}, std::pair{kAcq, acqBefore}}) {
      SCOPED_TRACE(subsystem == kGen ? "generation" : "acquisition");
      const Seen after = seen(subsystem);
      EXPECT_FALSE(after.running);
      EXPECT_EQ(after.settings, 0u);
      EXPECT_EQ(after.capabilities, before.capabilities);
      EXPECT_EQ(after.initiates, before.initiates) << "nothing initiated since";
    }
    // The stale sessions close without touching the engines.
    const Seen beforeClose = seen(kGen);
    a.close();
    b.close();
    EXPECT_EQ(seen(kGen).aborts, beforeClose.aborts);

    // A new client's list runs, and its abort ends it.
    File c;
    ASSERT_EQ(c.open("qx9713k_qx9713k"), 0);
    startList(c, kGenerationList);
    EXPECT_TRUE(seen(kGen).running);
    EXPECT_EQ(seen(kGen).settings, 0x2200000011ull);
    EXPECT_EQ(send<ops::listmode_abort>(c, {0}), 0);
    EXPECT_FALSE(seen(kGen).running);
  }
}

} // namespace
} // namespace listdevice
