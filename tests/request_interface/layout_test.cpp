// Request and response layouts: sizes and status places of operations from every family and every
// quirk, as the handlers accept them, with requests built byte by byte.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <span>
#include <vector>

#include "support/platform_fixture.h"
#include "support/request_device.h"

namespace {

using namespace qxtest;
namespace ops = nQX9713K000::nRequests;

// Wired: an instrument operation whose family is wired (the stand-in device refuses it in the response);
// FpgaSession: the FPGA-session interface, wired the same way.
enum class Where { Instrument, Wired, FpgaSession, Cooling };

// Each row is an expectation written out by hand, checked twice: against the operation tables
// through findInfo, and against the live handlers through send. Sizes and offsets are in bytes,
// and each offset counts from the start of its own structure.
struct Layout {
  // Compared as a string with the name in the operation table, so a row whose code belongs to
  // another operation fails even if the sizes agree.
  const char* name;
  uint32_t code;
  Where where;
  uint32_t in;
  uint32_t out;
  // The status takes four bytes but need not end the structure: BasecardConfigV1_sendMessage has a
  // 32-byte request with its status at 24, so bytes 28 to 31 follow it.
  int32_t requestStatus;  // offset, -1 for none
  int32_t responseStatus; // offset, -1 for none
};

// The two cooling rows must stay first, because coolingStatusTravelsAtItsOffsets picks them by
// index 0 and 1. No request size here may be 0, since the size test also sends one byte less.
const Layout kLayouts[] = {
    {"pxiCooling_getRequestedCoolingMode", 0x80208400, Where::Cooling, 4, 8, 0, 4},
    {"pxiCooling_setCoolingMode", 0x40208401, Where::Cooling, 8, 4, 4, 0},
    {"BasecardConfigV1_sendMessage", 0xC0204001, Where::Wired, 32, 4, 24, 0},
    {"wgen_getTraits", 0x00204100, Where::Wired, 8, 56, 0, 52},
    {"wgen_deploySettings2", 0x0020410A, Where::Wired, 44, 4, 40, 0},
    {"rfplat_getSerialNumber", 0x00204200, Where::Wired, 40, 16, 32, 8},
    {"rfplat_getTemperature", 0x00204202, Where::Wired, 12, 12, 8, 8},
    {"rfplat_readPartition", 0xC0204205, Where::Wired, 64, 12, 60, 8},
    {"rfplat_programFirmwareRevisions", 0x00204213, Where::Wired, 56, 4, 48, 0},
    {"mra_commit", 0x00204302, Where::Wired, 8, 4, 0, 0},
    {"mra_deploySettings", 0x00204301, Where::Wired, 80, 4, 72, 0},
    {"resampler_getIntegerFactorSupportedRange", 0x00204402, Where::Wired, 4, 32, 0, 24},
    {"freqshift_deployFrequencyShift", 0x00204502, Where::Wired, 32, 4, 24, 0},
    {"datapath_checkStatus", 0x00204604, Where::Wired, 8, 32, 4, 24},
    {"digitalgain_deployGainSettings", 0x00204701, Where::Wired, 48, 4, 40, 0},
    {"digitaloffset_getFxpConfigs", 0x00204800, Where::Wired, 8, 12, 4, 8},
    {"calindsp_configureMeasurement", 0x00204901, Where::Wired, 88, 4, 80, 0},
    {"calindsp_getTraits", 0x00204907, Where::Wired, 28, 28, 24, 24},
    {"caloutdsp_getTraits", 0x00204A03, Where::Wired, 8, 8, 4, 4},
    {"impairments_getFxpConfigs", 0x00204B00, Where::Wired, 4, 36, 0, 32},
    {"impairments_deployImpairmentsSettings", 0x00204B01, Where::Wired, 136, 4, 128, 0},
    {"zelksync_fetchFTDCMeasurement", 0x00204C05, Where::Wired, 56, 48, 48, 40},
    {"iqDataTrigger_deployPowerEdgeSettings", 0x00204D01, Where::Wired, 32, 4, 24, 0},
    {"p2p_checkGenerationStatus", 0x00204E12, Where::Wired, 8, 8, 4, 4},
    {"iqmanip_programScaleDataByTwo", 0x00204F02, Where::Wired, 12, 4, 8, 0},
    {"IQConfigV1_setGains", 0xC0205004, Where::Wired, 16, 4, 12, 0},
    {"IQConfigV1_setSettlingAfterIODelta", 0xC0205019, Where::Wired, 40, 4, 32, 0},
    {"usergen_checkGenerationStatus", 0x00205102, Where::Wired, 12, 12, 8, 8},
    {"listmode_readDeviceStatus", 0x0020520F, Where::Wired, 4, 32, 0, 24},
    {"timer_deployTimerSettings", 0x00205401, Where::Wired, 48, 4, 40, 0},
    {"reservation_reserve", 0x00205507, Where::Wired, 40, 12, 32, 8},
    {"reservation_reserveCache", 0x0020550C, Where::Wired, 4, 16, 0, 12},
    {"equalizer_getTraits", 0x00205800, Where::Wired, 8, 20, 4, 16},
    {"equalizer_deploySettings", 0x00205802, Where::Wired, 40, 4, 32, 0},
    {"trig_programTrigger", 0x00205900, Where::Wired, 28, 4, 24, 0},
    {"trig_programTriggerHoldOff", 0x00205911, Where::Wired, 40, 4, 32, 0},
    {"ifw_write", 0x00205A03, Where::Wired, 40, 4, 32, 0},
    {"routing_calculateRoute", 0x00208001, Where::Wired, 56, 12, 52, 8},
    {"arm_writeEx", 0x0020810B, Where::Wired, 48, 4, 44, 0},
    {"arm_getRegisterFormat", 0x00208111, Where::Wired, 48, 8, 40, 4},
    {"visapxipluginapalcodegen_getSpaceInfo", 0x80208501, Where::Wired, 8, 32, 4, 24},
    {"visapxipluginapalcodegen_readBlock", 0x80208502, Where::Wired, 48, 4, 44, 0},
    {"qxvyr_configurePersonalityWqt", 0x4020830A, Where::FpgaSession, 64, 8, 56, 4},
    {"qxvyr_releasePersonality", 0x4020830B, Where::FpgaSession, 16, 0, -1, -1},
    {"qxvyr_acquireFifoBytes", 0x4020832B, Where::FpgaSession, 32, 16, 28, 12},
};

// Fields inside the structures, at the places the family tables give them.
static_assert(offsetof(ops::rfplat_readPartition::Request, bufferSize) == 16);
static_assert(offsetof(ops::rfplat_readPartition::Request, flash) == 24);
static_assert(offsetof(ops::rfplat_readPartition::Request, revision) == 56);
static_assert(offsetof(ops::wgen_getTraits::Request, refresh) == 4);
// The field starts at 48 and the response status at 52, so at most four bytes lie between them.
static_assert(offsetof(ops::wgen_getTraits::Response, enginePresent) == 48);
static_assert(offsetof(ops::visapxipluginapalcodegen_readBlock::Request, increment) == 20);
static_assert(offsetof(ops::visapxipluginapalcodegen_readBlock::Request, count) == 32);
static_assert(offsetof(ops::IQConfigV1_setSettlingAfterIODelta::Request, interpolate) == 30);
// The field sits in a nested structure, so its place in the request is the sum of both offsets.
// The total of 64 leaves eight bytes before the status at 72.
static_assert(offsetof(ops::mra_deploySettings::Request, settings) + offsetof(ops::MraSettings, writeGrantTime) == 64);
static_assert(offsetof(ops::zelksync_fetchFTDCMeasurement::Request, value2) == 40);
static_assert(offsetof(ops::qxvyr_configurePersonalityWqt::Request, checkVersion) == 52);
// Only one byte comes before this field, so widening whatever precedes it would move it and stop
// the build.
static_assert(offsetof(ops::p2p_checkGenerationStatus::Response, sinkStatus) == 1);
// The generated family lists: a family that wires every operation passes the build-time check, one
// that wires some or none does not.
struct UnservedOperation {};
static_assert(nQX9713K000::allWired(ops::tFamily_pxiCooling{}));
static_assert(!nQX9713K000::allWired(nQX9713K000::tOperationList<ops::rfplat_getSerialNumber, UnservedOperation>{}));

// Searches the three tables in turn and returns the first entry with this code, or null when none
// has it. The result points into the table itself, not at a copy, so it stays usable after the
// loop.
const nQX9713K000::tOperationInfo* findInfo(uint32_t code) {
  for (auto table : {std::span<const nQX9713K000::tOperationInfo>(ops::kOperations_qx9713k),
                     std::span<const nQX9713K000::tOperationInfo>(ops::kOperations_atomicvyrddkwqt),
                     std::span<const nQX9713K000::tOperationInfo>(ops::kOperations_pxiCooling)}) {
    for (const auto& info : table) {
      if (info.code == code) return &info;
    }
  }
  return nullptr;
}

class Layouts : public PlatformTest {
protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // A fatal assertion in SetUp keeps the test body from running, so the tests may use rig.device
    // and session without checking them again.
    ASSERT_TRUE(rig.start());
    // This one session is put in the descriptor for every interface, including the cooling and
    // FPGA-session ones, although it is opened on the instrument interface.
    session = rig.open(rig.device->instrument);
    ASSERT_NE(session, nullptr);
  }

  tDeviceInterface& interfaceOf(Where where) {
    switch (where) {
      case Where::Instrument:
      case Where::Wired: return rig.device->instrument;
      case Where::FpgaSession: return rig.device->fpgaSessions;
      case Where::Cooling: return rig.device->cooling;
    }
    return rig.device->instrument;
  }

  struct Answer {
    int64_t callStatus;
    uint64_t bytes;
    bool responseUntouched;
  };
  // One request of in bytes (zero, with the caller's status 0 where it sits) expecting out bytes.
  Answer send(const Layout& layout, uint32_t in, uint32_t out) {
    // The spare byte is never announced to the handler, which is told in bytes only.
    std::vector<uint8_t> request(in + 1, 0);
    // Eight guard bytes follow the announced size, so a write past the end shows up as well. They
    // also give the check something to look at when out is 0.
    std::vector<uint8_t> response(out + 8, 0xAB);
    tStatus callStatus;
    const uint64_t bytes = interfaceOf(layout.where)
                               .decodeIOControl(tEventDescriptor(session), layout.code, kalsim_address(request.data()),
                                                in, kalsim_address(response.data()), out, callStatus);
    bool untouched = true;
    // Covers the guard bytes too. It means something only for refused requests, since an answered
    // one overwrites the fill.
    for (uint8_t byte : response) untouched = untouched && byte == 0xAB;
    return {callStatus.getCode(), bytes, untouched};
  }
  static uint64_t kalsim_address(const void* pointer) { return reinterpret_cast<uint64_t>(pointer); }

  RequestRig rig;
  RequestSession* session = nullptr;
};

TEST_F(Layouts, tableSizesAndStatusPlaces) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const nQX9713K000::tOperationInfo* info = findInfo(layout.code);
    // Must be fatal: the lines below read through info, so going on with a null pointer would
    // crash the test instead of failing it.
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, layout.name);
    EXPECT_EQ(info->requestSize, layout.in);
    EXPECT_EQ(info->responseSize, layout.out);
    EXPECT_EQ(info->requestStatusOffset, layout.requestStatus);
    EXPECT_EQ(info->responseStatusOffset, layout.responseStatus);
  }
}

// The handlers take exactly these sizes: one byte more or less on either side is refused with
// -52005 before anything is read or written; the exact sizes reach the operation (the cooling
// interface answers, the others say that no family serves them yet).
TEST_F(Layouts, handlersTakeExactlyTheseSizes) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    // For pxiCooling_getRequestedCoolingMode, with sizes 4 and 8, this sends 5 and 8, 3 and 8,
    // then 4 and 9. The short response, 4 and 7, follows separately.
    for (const auto& [in, out] : {std::pair{layout.in + 1, layout.out}, std::pair{layout.in - 1, layout.out},
                                  std::pair{layout.in, layout.out + 1}}) {
      const Answer answer = send(layout, in, out);
      EXPECT_EQ(answer.callStatus, -52005);
      EXPECT_EQ(answer.bytes, 0u);
      EXPECT_TRUE(answer.responseUntouched);
    }
    // A response of size 0 has no shorter form. The unsigned subtraction would wrap to 4294967295,
    // and send would then make a buffer of only 7 bytes for it.
    if (layout.out > 0) {
      const Answer shorter = send(layout, layout.in, layout.out - 1);
      EXPECT_EQ(shorter.callStatus, -52005);
      EXPECT_TRUE(shorter.responseUntouched);
    }
    const Answer exact = send(layout, layout.in, layout.out);
    if (layout.where == Where::Cooling || layout.where == Where::Wired || layout.where == Where::FpgaSession) {
      // A call status of 0 says only that the sizes were accepted and a response was produced; a
      // wired operation's refusal is inside that response. For qxvyr_releasePersonality, which
      // returns 0 bytes either way, this is the check that tells acceptance from refusal.
      EXPECT_EQ(exact.callStatus, 0);
      EXPECT_EQ(exact.bytes, layout.out);
    } else {
      EXPECT_EQ(exact.callStatus, -52002);
      EXPECT_EQ(exact.bytes, 0u);
      EXPECT_TRUE(exact.responseUntouched);
    }
  }
}

// The caller's status is read from its place and comes back in the response's.
TEST_F(Layouts, coolingStatusTravelsAtItsOffsets) {
  // The two rows mirror each other: the first has its status at 0 in the request and 4 in the
  // response, the second at 4 and 0. Mixing up the two offsets therefore fails.
  for (const Layout& layout : {kLayouts[0], kLayouts[1]}) {
    SCOPED_TRACE(layout.name);
    std::vector<uint8_t> request(layout.in, 0);
    // A nonzero value is needed, because 0 could not be told from a response that was merely
    // cleared. It also differs from four bytes of the 0xAB fill.
    const int32_t warning = 52012;
    // For the second row this fills bytes 4 to 7 and leaves the first four bytes of the request
    // zero.
    std::memcpy(request.data() + layout.requestStatus, &warning, 4);
    std::vector<uint8_t> response(layout.out, 0xAB);
    tStatus callStatus;
    const uint64_t bytes = interfaceOf(layout.where)
                               .decodeIOControl(tEventDescriptor(session), layout.code, kalsim_address(request.data()),
                                                layout.in, kalsim_address(response.data()), layout.out, callStatus);
    EXPECT_EQ(bytes, layout.out);
    int32_t status = 0;
    // Copied out byte by byte because the buffer is a plain byte vector: bytes 4 to 7 for the
    // first row, 0 to 3 for the second.
    std::memcpy(&status, response.data() + layout.responseStatus, 4);
    EXPECT_EQ(status, warning);
  }
}

} // namespace
