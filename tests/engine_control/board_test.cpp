// The engine controls on the simulated board through the accessor hub's instruction target (the
// register port or the instruction FIFOs), as the device builds them.
#include <gtest/gtest.h>

#include <optional>

#include "engine_control/ftdc/command_control.h"
#include "engine_control/mra/command_control.h"
#include "engine_control/tarsk/tarsk_resources.h"
#include "engine_control/wgen/command_control.h"
#include "engine_control/zelksync/zelk_sync.h"
#include "instrument_maps/instrument_rig.h"
#include "regmaps/WQTAcquisitionRegisters.h"
#include "regmaps/WQTGenerationRegisters.h"

namespace {

using tStatus = nQXAPALS100::tStatus;

// Runs the engine controls end to end on the simulated board, with the fixture supplying the
// elements, the context root and one instruction target that the controls share. The first test
// builds two controls from their elements, commits settings, issues a download and a record
// request, and then peeks the simulated registers to see what arrived. The second goes from two
// register maps through a factory to a resources object and on to a session, and deletes the two
// in reverse order of creation. One status runs through a whole chain of calls and is checked
// after it.
class EngineControlsOnTheBoard : public imtest::HubBoard {};

TEST_F(EngineControlsOnTheBoard, ControlsBuildAndRun) {
  tStatus status;
  qxwgen::CommandControl wgen(*element({{2400, 0}, {101, 0}}), *target, status);
  qxmrecacq::CommandControl mra(*element({{2401, 0}, {100, 0}}), *target, 0, status);
  // An assertion rather than an expectation, because everything after it uses both controls and
  // would mean nothing if either failed to build.
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(wgen.traits().dataWordWidth, 256);
  EXPECT_EQ(wgen.traits().atLeastVersion8, 1);
  EXPECT_EQ(mra.traits().samplesPerWord, 3u);
  wgen.deployPriorityArbiterSettings(true, status);
  wgen.commitPriorityArbiterSettings(false, status);
  wgen.commit(false, status);
  qxwgen::DownloadDescriptor download{};
  download.flags = 1;
  download.blockSize = 1024;
  download.leadingInvalidBytes = 4;
  wgen.initiateDownload(download, status);
  mra.commit(false, status);
  qxmrecacq::RecordRequest record{};
  record.sampleCount = 100;
  mra.requestRecord(record, status);
  EXPECT_EQ(status.getCode(), 0);
  const board::fpga::Element& wgenElement = boardElement({{2400, 0}, {101, 0}});
  EXPECT_EQ(engine().peek(wgenElement.subsystem, wgenElement.baseOffset + 30), 1u);  // arbiter on
  // The expected mask is all ones shifted left by 4, 0xFFFFFFFFFFFFFFF0; the shift equals the
  // download's leadingInvalidBytes, so bits 0 to 3 are clear.
  EXPECT_EQ(engine().peek(wgenElement.subsystem, wgenElement.baseOffset + 15), ~uint64_t{0} << 4);
}

TEST_F(EngineControlsOnTheBoard, ZelkSessionAndAccessory) {
  qxifw::InstructionTargetMXRM& generationRegisters = accessorAt({{2400, 0}, {2402, 0}});
  qxifw::InstructionTargetMXRM& acquisitionRegisters = accessorAt({{2401, 0}, {2403, 0}});
  nWQTGenerationRegisters::tWQTGenerationRegisters generation(&generationRegisters, 0, 0, imtest::kEveryIndex);
  nWQTAcquisitionRegisters::tWQTAcquisitionRegisters acquisition(&acquisitionRegisters, 0, 0, imtest::kEveryIndex);
  wqtifwprim::ZelkSyncResourcesFactory factory(generation, acquisition);
  tStatus status;
  wqtifwprim::ZelkSyncResources* resources = factory.create(*target, *root, false, status);
  ASSERT_NE(resources, nullptr);
  qxhtl::Vector<qxifw::PathElement> path;
  path.push_back({2400, 0}, status);
  wqtifwprim::ZelkSyncControl* session = resources->createSession(path, status);
  ASSERT_NE(session, nullptr);
  session->configureZelk(1, 2, status);
  session->applyCoarseAdjustment(5, 0, status);
  session->enableTDC(status);
  EXPECT_EQ(status.getCode(), 0);
  qxftdc::FTDCTraits traits{};
  // The caller fills in size and version before the query; FtdcTest shows other pairs, such as 48
  // and 2, being refused.
  traits.size = 48;
  traits.version = 1;
  session->queryFTDCTraits(&traits, status);
  EXPECT_EQ(traits.elementVersion, 1u);
  nQX9713K000::nQXAPAL000::deleteObject(session);
  nQX9713K000::nQXAPAL000::deleteObject(resources);

  TarskResources accessory(*target, *root, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_NE(accessory.getAccessoryRegMap(), nullptr);
}

} // namespace
