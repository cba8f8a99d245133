// The downstream endpoint initialiser: on the simulated board's five links with their knobs, and on
// a store whose link comes up exactly when the limit has passed.
#include <gtest/gtest.h>

#include <vector>

#include "bringup_rig.h"
#include "kalsim/kalsim.h"
#include "primitive_framework/endpoint_initializer.h"
#include "support/recording_accessor.h"

namespace {

using board::LinkedCpld;
using cbak::EndpointInitializer;
using nQXAPALS100::tStatus;

// The code expected when the confirming read after the wait still finds no usable link.
constexpr int64_t kNoLink = -52024;
// A millisecond in the nanoseconds that the virtual clock counts.
constexpr uint64_t kLinksMs = 1000000;

class LinksOnBoard : public bringup::BringUpOnBoard {
protected:
  struct Link {
    nBusExpansionRegMap::tBusExpansionRegMap* busExpansion;
    nAuxInterfaceRegMap::tAuxInterfaceRegMap* auxInterface;
    EndpointInitializer::tDownstreamEndpoint endpoint;
  };
  // Pairs each card with its upstream bus expansion and its port there. The input and external
  // calibration cards share the receive expansion, the output and calibration cards the transmit
  // one, and only the port number tells such a pair apart.
  Link link(LinkedCpld cpld) {
    nQX9713K000::RegisterMapCollection& m = *maps;
    switch (cpld) {
    case LinkedCpld::Control:
      return {&m.getCoreBasebandEndpoint()->busExpansion, &m.getCoreBasebandEndpoint()->controlCpld.auxInterface,
              EndpointInitializer::kDownstreamEndpoint1};
    case LinkedCpld::IqInput:
      return {&m.getRxDcEndpoint()->busExpansion, &m.getIqIn0CpldRegMap()->auxInterface,
              EndpointInitializer::kDownstreamEndpoint1};
    case LinkedCpld::IqExternalCalibration:
      return {&m.getRxDcEndpoint()->busExpansion, &m.getIqCalExt0CpldRegMap()->auxInterface,
              EndpointInitializer::kDownstreamEndpoint2};
    case LinkedCpld::IqOutput:
      return {&m.getTxDcEndpoint()->busExpansion, &m.getIqOut0CpldRegMap()->auxInterface,
              EndpointInitializer::kDownstreamEndpoint1};
    // Stands for IqCalibration, the one card in kAll without a case, and gives every path a return
    // value.
    default:
      return {&m.getTxDcEndpoint()->busExpansion, &m.getIqCal0CpldRegMap()->auxInterface,
              EndpointInitializer::kDownstreamEndpoint2};
    }
  }
  int64_t bringUp(LinkedCpld cpld, uint64_t* elapsedNs = nullptr) {
    const Link l = link(cpld);
    tStatus status;
    const uint64_t start = kalsim::clock::peekNs();
    // A fresh status goes in on each call, so a failure on one link does not spill over to the
    // next one a test brings up.
    EndpointInitializer::initializeDownstreamEndpoint(*l.busExpansion, *l.auxInterface, l.endpoint, status);
    if (elapsedNs != nullptr) *elapsedNs = kalsim::clock::peekNs() - start;
    return status.getCode();
  }
  board::EndpointLinks& links() { return board->endpointLinks(); }
  // The links model is asked by the address of the upstream bus expansion, not by the card.
  static uint32_t upstream(LinkedCpld cpld) { return board::EndpointLinks::busExpansion(cpld); }
};

const LinkedCpld kAll[] = {LinkedCpld::Control, LinkedCpld::IqInput, LinkedCpld::IqExternalCalibration,
                           LinkedCpld::IqOutput, LinkedCpld::IqCalibration};

TEST_F(LinksOnBoard, EveryLinkAnswersAtOnceWithTwoStatusReads) {
  for (LinkedCpld cpld : kAll) {
    SCOPED_TRACE(static_cast<int>(cpld));
    // Two cards can sit on one bus expansion, so the reads are counted as a difference and not
    // from zero.
    const uint64_t reads = links().statusReads(upstream(cpld));
    EXPECT_EQ(bringUp(cpld), 0);
    // One read ends the wait at once and the second is the confirming read, which is made even
    // when the first already saw the link.
    EXPECT_EQ(links().statusReads(upstream(cpld)) - reads, 2u);
    // Bits 4 and 8, set during the bring-up, are cleared again at the end; bit 0 stays, and the
    // link needs it to stay up.
    EXPECT_EQ(links().setup(upstream(cpld)), 0x0001u);
    // The port sits from bit 4 upwards and bit 0 says that the link is up: port 1 reads 0x11, port
    // 2 would read 0x21.
    EXPECT_EQ(links().status(upstream(cpld)), (board::EndpointLinks::ownPort(cpld) << 4) | 1);
  }
  // An FPGA reload drops every link; so does a setup without bit 0.
  board->reload().setAbsentMs(1);
  // The board is away for one virtual millisecond. The loop that follows has to push the clock
  // itself, since no bus access is made meanwhile to move it.
  board->reload().begin(0x20081713, 0x14070816, "test");
  while (board->reload().absent()) kalsim::clock::advanceNs(kLinksMs);
  EXPECT_EQ(links().status(upstream(LinkedCpld::Control)), 0u);
  // Brought up again first, so that the zero status at the end comes from the cleared setup and
  // not from the reload.
  EXPECT_EQ(bringUp(LinkedCpld::IqOutput), 0);
  tStatus status;
  link(LinkedCpld::IqOutput).busExpansion->auxSetup.writeRegister(0, status, true);
  EXPECT_EQ(links().status(upstream(LinkedCpld::IqOutput)), 0u);
}

TEST_F(LinksOnBoard, ErrorStatusTouchesNothingAndAnEarlySlaveSetupLeavesTheLinkDown) {
  const Link l = link(LinkedCpld::IqInput);
  tStatus error;
  // The status already holds a failure on entry, so the initialiser must return without a bus
  // access: no status read is counted and the setup stays at zero.
  error.setCode(-1, "test", "test", 1);
  EndpointInitializer::initializeDownstreamEndpoint(*l.busExpansion, *l.auxInterface, l.endpoint, error);
  EXPECT_EQ(links().statusReads(upstream(LinkedCpld::IqInput)), 0u);
  EXPECT_EQ(links().setup(upstream(LinkedCpld::IqInput)), 0u);

  // The CPLD's setup pulsed before the endpoint's enables: no link.
  tStatus status;
  l.auxInterface->slaveSetup.writeRegister(1, status, true);
  l.busExpansion->auxSetup.writeRegister(0x111, status, true);
  // A link that is down is a value, not a bus failure: the status word reads zero while the status
  // code stays clean.
  EXPECT_EQ(l.busExpansion->auxStatus.readRegister(status), 0u);
  EXPECT_EQ(status.getCode(), 0);
}

class AbsentInputCard : public LinksOnBoard {
  void configure(board::BoardConfig& c) override {
    // The input card is not there at all, so its link can never come up.
    c.bringUp.links.absent[static_cast<size_t>(LinkedCpld::IqInput)] = true;
    // The calibration card answers on port 1 while link() asks for endpoint 2. Its link does come
    // up, but on the wrong port, and that has to count as a failure too.
    c.bringUp.links.port[static_cast<size_t>(LinkedCpld::IqCalibration)] = 1;
  }
};

TEST_F(AbsentInputCard, AndACardOnAnotherPortFailAfterTheLimit) {
  for (LinkedCpld cpld : {LinkedCpld::IqInput, LinkedCpld::IqCalibration}) {
    uint64_t elapsed = 0;
    EXPECT_EQ(bringUp(cpld, &elapsed), kNoLink);
    // The whole 5 ms limit is waited out; the upper bound leaves less than a millisecond for the
    // bus accesses around it.
    EXPECT_GE(elapsed, 5 * kLinksMs);
    EXPECT_LT(elapsed, 6 * kLinksMs);
    // On failure the closing write of 0x1 is not made, so the setup keeps the 0x111 of the
    // attempt.
    EXPECT_EQ(links().setup(upstream(cpld)), 0x0111u);
  }
  EXPECT_EQ(links().status(upstream(LinkedCpld::IqCalibration)), 0x11u);  // up, on port 1
  // These two share their bus expansions with the two failing cards, so a failed neighbour must
  // not keep them down.
  EXPECT_EQ(bringUp(LinkedCpld::IqExternalCalibration), 0);
  EXPECT_EQ(bringUp(LinkedCpld::IqOutput), 0);
}

class SlowLinks : public LinksOnBoard {
  // 4 ms lies inside the 5 ms limit, so the wait has to poll several times and then succeed.
  void configure(board::BoardConfig& c) override { c.bringUp.links.linkDelayNs = 4 * kLinksMs; }
};

TEST_F(SlowLinks, UpWithinTheLimitIsUp) {
  uint64_t elapsed = 0;
  EXPECT_EQ(bringUp(LinkedCpld::Control, &elapsed), 0);
  EXPECT_GE(elapsed, 4 * kLinksMs);
  // More than the loop's one read and the confirming one, so the loop did see the link down at
  // first.
  EXPECT_GT(links().statusReads(upstream(LinkedCpld::Control)), 2u);
}

// A bus expansion whose link reads up only from a time on, and a CPLD's setup on one store.
class TimedLink : public qxtest::RecordingAccessor {
public:
  uint32_t read32(uint32_t offset, tStatus& status) override {
    // The base class is called first so that status reads are recorded as well, even though their
    // value is replaced below.
    const uint32_t value = RecordingAccessor::read32(offset, status);
    if (offset != 0x4) return value;
    statusReads.push_back(kalsim::clock::peekNs());
    // Up depends on the time alone, not on what was written: 0x11 is port 1 with the link up.
    return kalsim::clock::peekNs() >= upAt ? 0x11 : 0;
  }
  // The largest value means never up, until a test sets a time.
  uint64_t upAt = ~uint64_t{0};
  std::vector<uint64_t> statusReads;
};

class LinkOnStore : public qxtest::VirtualTimeTest {
protected:
  TimedLink store;
  nBusExpansionRegMap::tBusExpansionRegMap busExpansion{&store, 0, 0, 0xFFFFFFFF};
  // Both maps lie on one store, 0x100 apart, so a single write log shows the order across the
  // endpoint and the CPLD; the CPLD's slave setup appears there at 0x110.
  nAuxInterfaceRegMap::tAuxInterfaceRegMap auxInterface{&store, 0x100, 0, 0xFFFFFFFF};
};

TEST_F(LinkOnStore, TheWordsAndTheConfirmingRead) {
  store.upAt = 0;
  tStatus status;
  EndpointInitializer::initializeDownstreamEndpoint(busExpansion, auxInterface,
                                                    EndpointInitializer::kDownstreamEndpoint1, status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(store.statusReads.size(), 2u);
  using qxtest::write32;
  // The order matters: bit 0 first, then the enables with 0x111, then the strobe on the CPLD, and
  // only then back to 0x1. A strobe ahead of the enables gives no link, as the board test shows.
  EXPECT_EQ(store.writes(), (std::vector<qxtest::Access>{write32(0x0, 0x1), write32(0x0, 0x111),
                                                          write32(0x110, 0x1), write32(0x0, 0x1)}));
  EXPECT_EQ(auxInterface.slaveSetup.getRegister(), 0u);  // the strobe never stays
}

TEST_F(LinkOnStore, ALinkThatComesUpOnlyAfterTheLimitIsSeenByTheConfirmingRead) {
  // Reads run back to back, each a microsecond of virtual time: the limit (5 ms and a nanosecond
  // from its start) has passed at the 5,001st read of the clock after the start.
  store.upAt = kalsim::clock::peekNs() + 5 * kLinksMs + 2000;
  tStatus status;
  EndpointInitializer::initializeDownstreamEndpoint(busExpansion, auxInterface,
                                                    EndpointInitializer::kDownstreamEndpoint1, status);
  EXPECT_EQ(status.getCode(), 0);
  // Guards the index two from the end in the next check.
  ASSERT_GE(store.statusReads.size(), 2u);
  // The read before the last is the loop's final one; only the confirming read after it falls at
  // or past upAt.
  EXPECT_LT(store.statusReads[store.statusReads.size() - 2], store.upAt);  // the loop never saw it
  // The closing write shows that the success path ran to its end although the loop had timed out.
  EXPECT_EQ(store.writes().back(), qxtest::write32(0x0, 0x1));

  // One more microsecond and it is too late.
  TimedLink late;
  // Only the expansion moves to the new store. The CPLD's strobe still goes to the first one,
  // which does no harm because TimedLink looks only at the clock.
  nBusExpansionRegMap::tBusExpansionRegMap lateExpansion{&late, 0, 0, 0xFFFFFFFF};
  // Measured from a new reading of the clock, because the first bring-up has already moved it by
  // more than 5 ms.
  late.upAt = kalsim::clock::peekNs() + 5 * kLinksMs + 3000;
  tStatus lateStatus;
  EndpointInitializer::initializeDownstreamEndpoint(lateExpansion, auxInterface,
                                                    EndpointInitializer::kDownstreamEndpoint1, lateStatus);
  EXPECT_EQ(lateStatus.getCode(), kNoLink);
}

} // namespace
