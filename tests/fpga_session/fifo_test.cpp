// The personality's DMA FIFOs as clients reach them: the table built from the descriptions (and the
// lists it refuses), reservation by the first owner, the buffer, start and stop rules, aborts and the
// owner's release while a client waits, an abort beside settings that change the mode, and the bytes
// of a loopback pair through two FIFOs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fpga_dma/dma_fixture.h"
#include "fpga_interface/fifo/fpga_fifo.h"
#include "kalsim/dma.h"
#include "support/eventually.h"
#include "sync/helpers.h"

namespace {

using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQXAPALS100::tStatus;
using qxvyr::FifoInfo;
using qxvyr::FifoInfoList;
using qxvyr::FifoSettingsRecord;
using qxvyr::FpgaFifo;
using qxvyr::FpgaFifoManager;
using qxvyr::Session;
using synctest::DriverThread;

constexpr int64_t kInvalid = -52005;
constexpr int64_t kNotInitialized = -52010;
constexpr int64_t kNoBuffer = -61252;
constexpr int64_t kInternal = -61499;
constexpr int64_t kReserved = -63082;
constexpr uint32_t kForever = 0xFFFFFFFFu;

// A page acquired without a limit: the thread that calls it waits there until its turn and its
// data come, or until something ends the waits (what ended it is in the status).
void acquireWithoutLimit(FpgaFifo* fifo, tStatus& status) {
  bool timedOut = false;
  fifo->acquire(4096, kForever, timedOut, status);
}

struct Description {
  uint32_t number;
  uint8_t kind;
  uint32_t base;
  uint8_t dma;
};

void describe(const std::vector<Description>& descriptions, FifoInfoList& list) {
  tStatus status;
  for (const Description& d : descriptions) {
    FifoInfo info;
    info.descriptor().resourceKind = 1;
    info.descriptor().fifoKind = d.kind;
    info.descriptor().fifoNumber = d.number;
    info.descriptor().registerOffset = d.base;
    info.descriptor().dmaFlag = d.dma;
    list.push_back(info, status);
  }
  EXPECT_TRUE(status.isClean());
}

// The default personality's FIFOs: 0 pattern source, 1 checking sink, 2 -> 3 loopback; 4 a
// peer-to-peer sink; 5 a DMA FIFO the personality leaves disabled.
const std::vector<Description> kPersonality = {
    {0, 0, 0x1000, 1}, {1, 1, 0x1010, 1}, {2, 1, 0x1020, 1}, {3, 0, 0x1030, 1}, {4, 2, 0x1040, 1}, {5, 0, 0x1050, 0},
};

// Two sessions of the test: only their addresses matter.
const Session* const kSessionA = reinterpret_cast<const Session*>(0x1000);
const Session* const kSessionB = reinterpret_cast<const Session*>(0x2000);

class FifoTest : public dmatest::FpgaDmaTest {
protected:
  void SetUp() override {
    FpgaDmaTest::SetUp();
    start();
    tStatus status;
    manager.emplace(&*fifos, status);
    ASSERT_TRUE(status.isClean());
  }
  void TearDown() override {
    manager.reset();
    EXPECT_EQ(kalsim::dma::livePageLists(), 0u);
    FpgaDmaTest::TearDown();
  }
  int64_t create(const std::vector<Description>& descriptions) {
    FifoInfoList list;
    describe(descriptions, list);
    tStatus status;
    manager->createFifos(list, status);
    return status.getCode();
  }
  FpgaFifo* lookup(uint32_t index, uint64_t client = 7, const Session* session = kSessionA) {
    tStatus status;
    FpgaFifo* fifo = manager->lookup(index, client, session, status);
    EXPECT_TRUE(status.isClean()) << status.getCode();
    return fifo;
  }
  int64_t deploy(FpgaFifo* fifo, uint64_t address, uint64_t size, uint32_t mode = 2) {
    FifoSettingsRecord settings{address, size, {}};
    std::memcpy(settings.channelSettings + 12, &mode, 4);
    tStatus status;
    fifo->deploySettings(tEventDescriptor(), settings, status);
    return status.getCode();
  }
  std::vector<uint8_t> memory = std::vector<uint8_t>(1 << 20);
  uint64_t buffer(uint64_t offset = 0) { return reinterpret_cast<uint64_t>(memory.data()) + offset; }

  std::optional<FpgaFifoManager> manager;
};

TEST_F(FifoTest, TableFromTheDescriptions) {
  ASSERT_EQ(create(kPersonality), 0);
  EXPECT_EQ(manager->getEntryCount(), 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    const bool dma = i < 4;
    EXPECT_EQ(manager->getEntry(i)->fifo != nullptr, dma) << i;
    if (dma) {
      EXPECT_TRUE(manager->getEntry(i)->fifo->isValid()) << i;
    }
    EXPECT_EQ(manager->getEntry(i)->session, nullptr);
  }
  // A peer-to-peer entry yields no FIFO and no error, and is reserved like any other.
  EXPECT_EQ(lookup(4), nullptr);
  EXPECT_EQ(manager->getEntry(4)->session, kSessionA);
  // The table is built once.
  EXPECT_EQ(create({{0, 0, 0x1000, 1}}), 0);
  EXPECT_EQ(manager->getEntryCount(), 6u);
}

// FIFO numbers index the table: a list that names a number outside it, or one number twice, is
// refused whole.
TEST_F(FifoTest, ListsThatDoNotFitTheTableCreateNothing) {
  const std::vector<std::vector<Description>> refused = {
      {{0, 0, 0x1000, 1}, {2, 1, 0x1010, 1}},
      {{61, 1, 0x1010, 1}},
      {{1, 0, 0x1000, 1}, {1, 1, 0x1010, 1}},
      {{0, 2, 0x1040, 1}, {0, 0, 0x1000, 1}},
  };
  for (const auto& list : refused) {
    EXPECT_EQ(create(list), kInvalid);
    EXPECT_EQ(manager->getEntryCount(), 0u);
  }
  // A board FIFO that cannot be made takes the others with it.
  EXPECT_EQ(create({{0, 0, 0x1000, 1}, {1, 1, 0xFFFFFFF0, 1}}), kInvalid);
  EXPECT_EQ(manager->getEntryCount(), 0u);
  EXPECT_EQ(create(kPersonality), 0);
}

TEST_F(FifoTest, TheFirstOwnerReservesAnEntry) {
  ASSERT_EQ(create(kPersonality), 0);
  FpgaFifo* fifo = lookup(2, 7, kSessionA);
  ASSERT_NE(fifo, nullptr);
  struct Case {
    const char* what;
    uint32_t index;
    uint64_t client;
    const Session* session;
    int64_t code;
  } cases[] = {
      {"same owner", 2, 7, kSessionA, 0},
      {"another client", 2, 8, kSessionA, kReserved},
      {"another session", 2, 7, kSessionB, kReserved},
      {"past the table", 6, 7, kSessionA, kInvalid},
  };
  for (const Case& c : cases) {
    tStatus status;
    FpgaFifo* found = manager->lookup(c.index, c.client, c.session, status);
    EXPECT_EQ(status.getCode(), c.code) << c.what;
    EXPECT_EQ(found, c.code == 0 ? fifo : nullptr) << c.what;
  }
  // Unreserving: the session must match; a client of 0 matches whatever client reserved it.
  tStatus status;
  manager->unreserve(7, kSessionB, 2, status);
  EXPECT_EQ(status.getCode(), kNotInitialized);
  tStatus other;
  manager->unreserve(9, kSessionA, 2, other);
  EXPECT_EQ(other.getCode(), kNotInitialized);
  tStatus any;
  manager->unreserve(0, kSessionA, 2, any);
  EXPECT_EQ(any.getCode(), 0);
  EXPECT_EQ(lookup(2, 8, kSessionB), fifo);
  lookup(0, 8, kSessionB);
  lookup(1, 9, kSessionB);
  manager->unreserveAll(8, kSessionB);
  EXPECT_EQ(manager->getEntry(0)->session, nullptr);
  EXPECT_EQ(manager->getEntry(2)->session, nullptr);
  EXPECT_EQ(manager->getEntry(1)->session, kSessionB);
  manager->unreserveAll(0, kSessionB);
  EXPECT_EQ(manager->getEntry(1)->session, nullptr);
}

// What a request whose answer did not reach its caller gives back is only its own: a claim's
// give-back takes the entry only while it is still the reservation the claim made, and an
// unreserve's entry stays its owner's once the owner deployed on it again before the answer went out.
TEST_F(FifoTest, AGiveBackOfALostAnswerTakesOnlyItsOwn) {
  ASSERT_EQ(create(kPersonality), 0);
  uint64_t generation = 0;
  tStatus status;
  qxvyr::FifoClaim first;
  FpgaFifo* fifo = manager->lookup(3, 7, kSessionA, generation, status, &first);
  ASSERT_TRUE(first.claimed);
  manager->unreserve(7, kSessionA, 3, status);
  qxvyr::FifoClaim again;
  ASSERT_EQ(manager->lookup(3, 7, kSessionA, generation, status, &again), fifo);
  ASSERT_TRUE(again.claimed);
  qxvyr::FifoClaim held;
  ASSERT_EQ(manager->lookup(3, 7, kSessionA, generation, status, &held), fifo);
  EXPECT_FALSE(held.claimed) << "a lookup of an entry its owner holds reserved it";
  ASSERT_EQ(deploy(fifo, buffer(), 8192), 0);
  ASSERT_TRUE(status.isClean());
  manager->giveBackIfHeld(3, 7, kSessionA, first);
  EXPECT_EQ(manager->getEntry(3)->session, kSessionA) << "the first claim took the entry reserved again";
  EXPECT_EQ(fifo->getState(), FpgaFifo::kBufferSet);
  manager->giveBackIfHeld(3, 7, kSessionA, held);
  EXPECT_EQ(manager->getEntry(3)->session, kSessionA) << "a request that reserved nothing gave the entry back";
  manager->giveBackIfHeld(3, 7, kSessionA, again);
  EXPECT_EQ(manager->getEntry(3)->session, nullptr);
  EXPECT_EQ(fifo->getState(), FpgaFifo::kNone);

  // The unreserve's halves, with the owner's deploy between them, then without.
  lookup(3);
  ASSERT_EQ(deploy(fifo, buffer(), 8192), 0);
  ASSERT_TRUE(manager->unreserveKeepingEntry(7, kSessionA, 3, status));
  EXPECT_EQ(fifo->getState(), FpgaFifo::kNone);
  ASSERT_EQ(deploy(fifo, buffer(8192), 8192), 0);
  manager->dropEntry(7, kSessionA, 3);
  EXPECT_EQ(manager->getEntry(3)->session, kSessionA) << "the entry went with the deploy's buffer on it";
  EXPECT_EQ(fifo->getState(), FpgaFifo::kBufferSet);
  ASSERT_TRUE(manager->unreserveKeepingEntry(7, kSessionA, 3, status));
  manager->dropEntry(7, kSessionA, 3);
  EXPECT_EQ(manager->getEntry(3)->session, nullptr);
  EXPECT_TRUE(status.isClean());
}

TEST_F(FifoTest, BufferStartAndStopRules) {
  ASSERT_EQ(create(kPersonality), 0);
  FpgaFifo* fifo = lookup(0);
  tStatus status;
  fifo->start(status);
  EXPECT_EQ(status.getCode(), kNoBuffer);
  struct Case {
    const char* what;
    uint64_t address;
    uint64_t size;
  } refused[] = {
      {"null address", 0, 4096},
      {"size 0", 1, 0},
      {"pages beyond 64 bits", 4096, 0xFFFFFFFFFFFFF001ull},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(deploy(fifo, c.address == 1 ? buffer() : c.address, c.size), kInvalid) << c.what;
    EXPECT_EQ(fifo->getState(), FpgaFifo::kNone) << c.what;
  }
  kalsim::faults::failNth(kalsim::FaultPoint::UserPages, 1);
  EXPECT_EQ(deploy(fifo, buffer(), 8192), -52000);
  EXPECT_EQ(fifo->getState(), FpgaFifo::kNone);

  ASSERT_EQ(deploy(fifo, buffer(100), 8192), 0);
  EXPECT_EQ(fifo->getState(), FpgaFifo::kBufferSet);
  EXPECT_EQ(fifo->getLockedBuffer().getOffset(), (buffer(100)) % 4096);
  EXPECT_EQ(fifo->getBoardFifo()->getBufferSize(), 8192u);
  tStatus started;
  fifo->start(started);
  ASSERT_EQ(started.getCode(), 0);
  EXPECT_EQ(fifo->getState(), FpgaFifo::kStarted);
  // A started FIFO keeps its mode and buffer.
  EXPECT_EQ(deploy(fifo, buffer(), 4096), kInternal);
  EXPECT_EQ(fifo->getBoardFifo()->getBufferSize(), 8192u);
  EXPECT_EQ(fifo->getState(), FpgaFifo::kStarted);

  tStatus stopped;
  fifo->stop(stopped);
  EXPECT_EQ(fifo->getState(), FpgaFifo::kBufferSet);
  fifo->unlockBuffer(stopped);
  EXPECT_EQ(stopped.getCode(), 0);
  EXPECT_EQ(fifo->getState(), FpgaFifo::kNone);
  tStatus again;
  fifo->start(again);
  EXPECT_EQ(again.getCode(), kNoBuffer);
  bool timedOut = false;
  tStatus acquire;
  fifo->acquire(1, 0, timedOut, acquire);
  EXPECT_EQ(acquire.getCode(), kNotInitialized);
  tStatus release;
  fifo->release(1, release);
  EXPECT_EQ(release.getCode(), kNotInitialized);
}

// Unlocking a started FIFO stops its engines before the pages go back.
TEST_F(FifoTest, UnlockingAStartedFifoStopsItFirst) {
  ASSERT_EQ(create(kPersonality), 0);
  FpgaFifo* fifo = lookup(0);
  ASSERT_EQ(deploy(fifo, buffer(), 16384), 0);
  tStatus status;
  fifo->start(status);
  ASSERT_EQ(status.getCode(), 0);
  ASSERT_TRUE(fifo->getBoardFifo()->isRunning());
  fifo->unlockBuffer(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_FALSE(fifo->getBoardFifo()->isRunning());
  EXPECT_FALSE(engine().channel(0).running);
  EXPECT_FALSE(engine().fifo(0).enabled);
  EXPECT_EQ(fifo->getState(), FpgaFifo::kNone);
  EXPECT_EQ(fifo->getLockedBuffer().getHandle(), nullptr);
  EXPECT_EQ(fifo->getBoardFifo()->getBufferSize(), 0u);
}

// A channel that never confirms its stop may still walk the ring over the client's pages. An unlock
// (or the owner's release of the entry) takes the buffer from the client (-63150, nothing starts on
// it) but keeps the mapping and the pages; they go at the first stop that succeeds once the channel
// is reset, or with the FIFO.
TEST_F(FifoTest, PagesStayMappedUntilTheChannelConfirmsItsStop) {
  constexpr int64_t kHardwareFault = -63150;
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "unreserved, then destroyed" : "unlocked, then stopped");
    ASSERT_EQ(create(kPersonality), 0);
    FpgaFifo* fifo = lookup(0);
    ASSERT_EQ(deploy(fifo, buffer(), 16384), 0);
    tStatus status;
    fifo->start(status);
    ASSERT_EQ(status.getCode(), 0);
    const uint64_t lists = kalsim::dma::livePageLists();
    const uint64_t firstPage = kalsim::dma::pageBusAddress(fifo->getLockedBuffer().getHandle(), 0);
    engine().setChannelNeverStops(true);

    if (destroy) {
      manager->unreserve(7, kSessionA, 0, status);
    } else {
      fifo->unlockBuffer(status);
    }
    EXPECT_EQ(status.getCode(), kHardwareFault);
    EXPECT_EQ(fifo->getState(), FpgaFifo::kNone);
    EXPECT_EQ(fifo->getBoardFifo()->getBufferSize(), 16384u);
    EXPECT_EQ(kalsim::dma::livePageLists(), lists);
    EXPECT_NE(kalsim::dma::busToHost(firstPage, 4096), nullptr) << "the ring points at pages that are gone";
    // While the channel runs on, neither a stop nor a new buffer lets them go, and nothing starts.
    tStatus stopped;
    fifo->stop(stopped);
    EXPECT_EQ(deploy(fifo, buffer(65536), 4096), kHardwareFault);
    tStatus started;
    fifo->start(started);
    EXPECT_EQ(started.getCode(), kNoBuffer);
    EXPECT_EQ(kalsim::dma::livePageLists(), lists);
    EXPECT_NE(kalsim::dma::busToHost(firstPage, 4096), nullptr);

    engine().reset(); // as a reload of the FPGA resets every channel
    if (destroy) {
      manager->clearFifos();
    } else {
      tStatus again;
      fifo->stop(again);
      EXPECT_EQ(again.getCode(), 0);
      EXPECT_EQ(fifo->getBoardFifo()->getBufferSize(), 0u);
      EXPECT_EQ(fifo->getLockedBuffer().getHandle(), nullptr);
    }
    EXPECT_EQ(kalsim::dma::busToHost(firstPage, 4096), nullptr) << "the client's pages are still locked";
    EXPECT_LT(kalsim::dma::livePageLists(), lists);
    engine().setChannelNeverStops(false);
    manager->clearFifos();
  }
}

// An abort wakes a client waiting in acquire with the code, then stops the FIFO; waits report the
// code until the abort is cleared.
TEST_F(FifoTest, AbortWhileAClientAcquires) {
  ASSERT_EQ(create(kPersonality), 0);
  FpgaFifo* fifo = lookup(3);  // the loopback's output: nothing arrives
  ASSERT_EQ(deploy(fifo, buffer(), 8192), 0);
  tStatus status;
  fifo->start(status);
  ASSERT_EQ(status.getCode(), 0);
  tStatus waited;
  uint64_t available = 1;
  DriverThread client([&] {
    bool timedOut = false;
    available = fifo->acquire(4096, kForever, timedOut, waited);
  });
  ASSERT_TRUE(kalsim::threads::waitUntilBlocked(client.handle()));
  tStatus abort;
  manager->abortWaitsAll(-50405, abort);
  client.join();
  EXPECT_EQ(waited.getCode(), -50405);
  EXPECT_EQ(fifo->getState(), FpgaFifo::kBufferSet);
  EXPECT_EQ(abort.getCode(), 0);

  fifo->start(status);
  bool timedOut = false;
  tStatus again;
  fifo->acquire(4096, kForever, timedOut, again);
  EXPECT_EQ(again.getCode(), -50405);
  manager->clearAbortAll(status);
  tStatus cleared;
  fifo->acquire(4096, 0, timedOut, cleared);
  EXPECT_EQ(cleared.getCode(), 0);
  EXPECT_TRUE(timedOut);
}

// Two acquires of one FIFO (3, the loopback's end, fed by nothing) on two threads: the first sleeps
// at the channel without the FIFO's mutex, the second waits for its turn without a limit. A limited
// third gives up on its limit with the count there is. A stop on a fourth thread goes through at
// once, the first wakes and answers -52010 as an acquire after the stop would, and so does the
// second once it has its turn.
TEST_F(FifoTest, ASecondAcquireWaitsItsTurnAndAStopEndsBoth) {
  ASSERT_EQ(create(kPersonality), 0);
  FpgaFifo* fifo = lookup(3);
  ASSERT_EQ(deploy(fifo, buffer(), 8192), 0);
  tStatus status;
  fifo->start(status);
  ASSERT_EQ(status.getCode(), 0);
  tStatus waited[2];
  DriverThread first([&] { acquireWithoutLimit(fifo, waited[0]); });
  ASSERT_TRUE(kalsim::threads::waitUntilBlocked(first.handle()));
  DriverThread second([&] { acquireWithoutLimit(fifo, waited[1]); });
  ASSERT_TRUE(kalsim::threads::waitUntilBlocked(second.handle()));
  bool timedOut = false;
  tStatus limited;
  EXPECT_EQ(fifo->acquire(4096, 5, timedOut, limited), 0u);
  EXPECT_EQ(limited.getCode(), 0);
  EXPECT_TRUE(timedOut);

  std::atomic<bool> stopped{false};
  DriverThread stopping([&] {
    tStatus own;
    fifo->stop(own);
    stopped = true;
  });
  const bool through = qxtest::eventually([&] { return stopped.load(); }, std::chrono::seconds(5));
  EXPECT_TRUE(through) << "the stop waits for the acquire";
  if (!through) fifo->getBoardFifo()->abortWaits(-1);
  stopping.join();
  first.join();
  second.join();
  EXPECT_EQ(waited[0].getCode(), kNotInitialized);
  EXPECT_EQ(waited[1].getCode(), kNotInitialized);
  EXPECT_EQ(fifo->getState(), FpgaFifo::kBufferSet);
}

// What ends the waits of two acquires of FIFO 3, the first asleep at the channel, the second waiting
// for its turn, and what each answers then: the device's abort (a power-down's or a stop's end of the
// waits) and a session's abort of every FIFO their code; a stop of the FIFO alone -52010. The owner's
// release of the FIFO (by client, or any client of the session), its release of the personality's
// FIFOs and its close end the waits with -50405 and lift that abort at once, before the second looks:
// it still answers -50405.
constexpr int64_t kTurnDeviceAbort = -1074097799;
constexpr int64_t kTurnSessionAbort = -50405;
struct WaitsEnd {
  const char* name;
  void (*end)(FpgaFifoManager&, FpgaFifo&);
  int64_t answer;
  uint32_t state = FpgaFifo::kBufferSet;
};
const WaitsEnd kWaitsEnds[] = {
    {"the device's abort", [](FpgaFifoManager& m, FpgaFifo&) { m.abortDeviceWaits(kTurnDeviceAbort); }, kTurnDeviceAbort},
    {"a session's abort of every FIFO",
     [](FpgaFifoManager& m, FpgaFifo&) {
       tStatus status;
       m.abortWaitsAll(kTurnSessionAbort, status);
     },
     kTurnSessionAbort},
    // Right after two aborts on the same FIFO, started again: its acquires must not take an end that
    // came before they began for one during their wait (keep it after them).
    {"a stop of the FIFO",
     [](FpgaFifoManager&, FpgaFifo& f) {
       tStatus status;
       f.stop(status);
     },
     kNotInitialized},
    {"the owner's release of the FIFO",
     [](FpgaFifoManager& m, FpgaFifo&) {
       tStatus status;
       m.unreserve(7, kSessionA, 3, status);
     },
     kTurnSessionAbort, FpgaFifo::kNone},
    {"the session's unreserve of the FIFO, any client",
     [](FpgaFifoManager& m, FpgaFifo&) {
       tStatus status;
       m.unreserve(0, kSessionA, 3, status);
     },
     kTurnSessionAbort, FpgaFifo::kNone},
    {"the owner's release of the personality", [](FpgaFifoManager& m, FpgaFifo&) { m.unreserveAll(7, kSessionA); },
     kTurnSessionAbort, FpgaFifo::kNone},
    {"the owner's close",
     [](FpgaFifoManager& m, FpgaFifo&) {
       m.endSessionWaits(kSessionA);
       m.unreserveAll(0, kSessionA);
     },
     kTurnSessionAbort, FpgaFifo::kNone},
};

// Two acquires of FIFO 3 without a limit, ended by each end above: the second, held as it takes the
// FIFO's mutex once it has its turn until the end has returned, answers as the first.
TEST_F(FifoTest, AnAcquireWaitingItsTurnAnswersWhatEndedTheWaits) {
  ASSERT_EQ(create(kPersonality), 0);
  for (const WaitsEnd& c : kWaitsEnds) {
    SCOPED_TRACE(c.name);
    FpgaFifo* fifo = lookup(3);
    if (fifo->getState() == FpgaFifo::kNone) {
      ASSERT_EQ(deploy(fifo, buffer(), 8192), 0);
    }
    tStatus status;
    fifo->start(status);
    ASSERT_EQ(status.getCode(), 0);
    tStatus waited[2];
    DriverThread first([&] { acquireWithoutLimit(fifo, waited[0]); });
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(first.handle()));
    // The second's first kernel mutex is the FIFO's, taken once it has its turn.
    synctest::MutexHold hold;
    DriverThread second([&] { hold.mark(); acquireWithoutLimit(fifo, waited[1]); });
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(second.handle()));
    c.end(*manager, *fifo);
    hold.letGo();
    first.join();
    second.join();
    EXPECT_EQ(waited[0].getCode(), c.answer) << "the acquire ahead";
    EXPECT_EQ(waited[1].getCode(), c.answer) << "the acquire that waited for its turn";
    EXPECT_EQ(fifo->getState(), c.state);
    manager->clearDeviceAbort();
  }
}

// The same ends while the second acquire waits for its turn within a limit that passes before the
// first, woken, takes the FIFO's mutex again (held there until the second has answered): the second
// gives up on its turn and answers what ended the waits, not -52010 for a FIFO it finds let go, nor
// a count and a timeout.
TEST_F(FifoTest, AnAcquireGivingUpOnItsTurnAnswersWhatEndedTheWaits) {
  // The limit must pass on the clock after the end, which virtual time cannot promise.
  kalsim::ScopedTimeMode real(kalsim::TimeMode::Real);
  ASSERT_EQ(create(kPersonality), 0);
  for (const WaitsEnd& c : kWaitsEnds) {
    SCOPED_TRACE(c.name);
    FpgaFifo* fifo = lookup(3);
    if (fifo->getState() == FpgaFifo::kNone) {
      ASSERT_EQ(deploy(fifo, buffer(), 8192), 0);
    }
    tStatus status;
    fifo->start(status);
    ASSERT_EQ(status.getCode(), 0);
    // The first is held as it takes again the first kernel mutex it took (the FIFO's).
    synctest::MutexHold hold(synctest::MutexHold::kFirstTakenAgain);
    tStatus waited[2];
    DriverThread first([&] { hold.mark(); acquireWithoutLimit(fifo, waited[0]); });
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(first.handle()));
    bool timedOut = true;
    uint64_t available = 1;
    DriverThread second([&] { available = fifo->acquire(4096, 200, timedOut, waited[1]); });
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(second.handle()));
    c.end(*manager, *fifo);
    second.join();
    hold.letGo();
    first.join();
    EXPECT_EQ(waited[0].getCode(), c.answer) << "the acquire ahead";
    EXPECT_EQ(waited[1].getCode(), c.answer) << "the acquire that gave up on its turn";
    EXPECT_EQ(available, 0u);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(fifo->getState(), c.state);
    manager->clearDeviceAbort();
  }
}

// A limited acquire whose limit passes behind another's turn while an abort is in force (the first,
// woken by the abort, is held before it takes the FIFO's mutex again) answers the abort's code, as
// every wait on an aborted FIFO does, not a count and a timeout: whether the abort left the FIFO
// started (a session's end of the waits) or stopped it (an abort of the waits, the device's in a
// transition), which an acquire sent after a stop alone would answer with -52010.
TEST_F(FifoTest, AnAcquireGivingUpOnItsTurnReportsAnAbortInForce) {
  struct Case {
    const char* name;
    bool stops;
  };
  const Case cases[] = {{"the waits ended, the FIFO left started", false}, {"the waits aborted, the FIFO stopped", true}};
  ASSERT_EQ(create(kPersonality), 0);
  FpgaFifo* fifo = lookup(3);
  ASSERT_EQ(deploy(fifo, buffer(), 8192), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tStatus status;
    fifo->start(status);
    ASSERT_EQ(status.getCode(), 0);

    // The first acquire is held as it takes again the first kernel mutex it took (the FIFO's).
    synctest::MutexHold hold(synctest::MutexHold::kFirstTakenAgain);
    tStatus waited;
    DriverThread first([&] { hold.mark(); acquireWithoutLimit(fifo, waited); });
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(first.handle()));
    if (c.stops) {
      fifo->abortWaits(-50405);
    } else {
      fifo->endWaits(-50405);
    }
    EXPECT_TRUE(hold.waitUntilHeld());
    EXPECT_EQ(fifo->getState(), c.stops ? FpgaFifo::kBufferSet : FpgaFifo::kStarted);

    bool timedOut = false;
    tStatus limited;
    fifo->acquire(4096, 5, timedOut, limited);
    EXPECT_EQ(limited.getCode(), -50405) << "the abort in force is lost";

    hold.letGo();
    first.join();
    EXPECT_EQ(waited.getCode(), -50405);
    fifo->clearAbort();
    if (c.stops) fifo->start(status);
    tStatus cleared;
    fifo->acquire(4096, 0, timedOut, cleared);
    EXPECT_EQ(cleared.getCode(), 0);
    EXPECT_TRUE(timedOut);
    fifo->stop(status);
  }
}

// The owner's own release of a FIFO (one entry, or all of its session's) while another of its
// threads waits in that FIFO without a limit, holding the FIFO's mutex: the wait ends first with
// -50405, or with the abort in force, and the release goes on. The FIFO's abort is lifted afterwards
// unless a session's or the device's abort is in force, which stays for the next owner's waits.
TEST_F(FifoTest, AReleaseEndsItsFifosWaitBeforeItTakesTheFifo) {
  constexpr int64_t kSessionAbort = -50405;
  constexpr int64_t kDeviceAbort = -1074097799;
  enum class InForce { None, Session, Device };
  struct Case {
    InForce inForce;
    bool all;
    int64_t waited;
    int64_t nextWait;
  };
  const Case cases[] = {
      {InForce::None, false, kSessionAbort, 0},           {InForce::None, true, kSessionAbort, 0},
      {InForce::Session, false, -7, -7},                  {InForce::Session, true, -7, -7},
      {InForce::Device, false, kDeviceAbort, kDeviceAbort}, {InForce::Device, true, kDeviceAbort, kDeviceAbort},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.inForce)) + (c.all ? " unreserveAll" : " unreserve"));
    ASSERT_EQ(create(kPersonality), 0);
    FpgaFifo* fifo = lookup(3);
    ASSERT_EQ(deploy(fifo, buffer(), 8192), 0);
    tStatus status;
    fifo->start(status);
    ASSERT_EQ(status.getCode(), 0);
    tStatus waited;
    DriverThread client([&] { acquireWithoutLimit(fifo, waited); });
    ASSERT_TRUE(kalsim::threads::waitUntilBlocked(client.handle()));
    // The aborts in force came while the client waited: it is woken again by the release.
    if (c.inForce == InForce::Session) manager->abortWaitsAll(-7, status);
    if (c.inForce == InForce::Device) manager->abortDeviceWaits(static_cast<int32_t>(kDeviceAbort));
    if (c.inForce == InForce::None) {
      std::atomic<bool> released{false};
      DriverThread releasing([&] {
        tStatus unreserved;
        c.all ? manager->unreserveAll(7, kSessionA) : manager->unreserve(7, kSessionA, 3, unreserved);
        released = true;
      });
      const bool ended = qxtest::eventually([&] { return released.load(); }, std::chrono::seconds(5));
      EXPECT_TRUE(ended) << "the release waits for the wait";
      // Ends the wait behind its manager's back, to end the test.
      if (!ended) fifo->getBoardFifo()->abortWaits(-1);
    } else {
      client.join();
      c.all ? manager->unreserveAll(7, kSessionA) : manager->unreserve(7, kSessionA, 3, status);
    }
    client.join();
    EXPECT_EQ(waited.getCode(), c.waited);
    EXPECT_EQ(manager->getEntry(3)->session, nullptr);
    EXPECT_EQ(fifo->getState(), FpgaFifo::kNone);
    // The next owner's wait.
    FpgaFifo* next = lookup(3, 8, kSessionB);
    ASSERT_EQ(deploy(next, buffer(), 8192), 0);
    next->start(status);
    bool timedOut = false;
    tStatus again;
    next->acquire(4096, 1, timedOut, again);
    EXPECT_EQ(again.getCode(), c.nextWait);
    EXPECT_EQ(timedOut, c.nextWait == 0);
    manager->clearDeviceAbort();
    manager->clearFifos();
  }
}

// A client deploys FIFO 2's settings, whole-buffer and counted mode in turn, while another client's
// abort reaches the FIFO (which reads the mode without the FIFO's mutex): no data race (the thread
// sanitizer's tree checks it), and every deploy and abort answers.
TEST_F(FifoTest, AnAbortBesideSettingsThatChangeTheMode) {
  ASSERT_EQ(create(kPersonality), 0);
  FpgaFifo* fifo = lookup(2);
  constexpr int kRounds = 100;
  int64_t deployed = 0;
  DriverThread deploying([&] {
    for (int i = 0; i < kRounds && deployed == 0; ++i) deployed = deploy(fifo, buffer(), 4096, i % 2 == 0 ? 1 : 2);
  });
  tStatus aborted;
  for (int i = 0; i < kRounds; ++i) manager->abortWaitsAll(-50405, aborted);
  deploying.join();
  EXPECT_EQ(deployed, 0);
  EXPECT_EQ(aborted.getCode(), 0);
  manager->clearAbortAll(aborted);
  manager->clearFifos();
}

// Bytes written into FIFO 2 come back from FIFO 3.
TEST_F(FifoTest, LoopbackThroughTwoFifos) {
  ASSERT_EQ(create(kPersonality), 0);
  FpgaFifo* in = lookup(2);
  FpgaFifo* out = lookup(3);
  constexpr uint64_t kSize = 64 * 1024;
  ASSERT_EQ(deploy(in, buffer(), kSize), 0);
  ASSERT_EQ(deploy(out, buffer(kSize + 4096), kSize), 0);
  tStatus status;
  out->start(status);
  in->start(status);
  ASSERT_EQ(status.getCode(), 0);
  for (uint64_t i = 0; i < kSize; ++i) memory[i] = static_cast<uint8_t>(i * 31 + 5);
  bool timedOut = false;
  EXPECT_GE(in->acquire(kSize, kForever, timedOut, status), kSize);
  in->release(kSize, status);
  EXPECT_GE(out->acquire(kSize, kForever, timedOut, status), kSize);
  ASSERT_EQ(status.getCode(), 0);
  EXPECT_EQ(std::memcmp(memory.data(), memory.data() + kSize + 4096, kSize), 0);
  out->release(kSize, status);
  manager->stopAll(status);
  EXPECT_EQ(status.getCode(), 0);
  EXPECT_EQ(in->getState(), FpgaFifo::kBufferSet);
}

} // namespace
