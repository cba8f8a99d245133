// Two clients of the FPGA-session interface, as two processes on one module: one session's
// endpoint identifiers against another's configure, a refused configure against the personality
// another session holds open, and an explicit download by a session that holds no personality over
// the image of one that was open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "activity_hold.h"
#include "fpga_claims.h"
#include "fpga_interface/p2p/p2p_endpoint_manager.h"
#include "kalsim/kalsim.h"
#include "kalsim/stream.h"
#include "support/eventually.h"

namespace twoclients {

using tStatus = nQXAPALS100::tStatus;
namespace ops = nQX9713K000::nRequests;

constexpr uint32_t kAlwaysDownload = 0x20000000;
constexpr int32_t kRefused = -61141;
constexpr int32_t kSignatureUnexpected = -61018;
constexpr uint32_t kForever = 0xFFFFFFFFu;
constexpr uint32_t kReleaseCode = 0x4020830B;

// Holds the freeing thread inside the heap's free hook, at the first block it frees after the one
// watched: the watched block is gone by then, and whoever freed it has not yet gone on. Real-time
// waits, bounded; the hook goes when this does.
class HoldAfterFree {
public:
  explicit HoldAfterFree(const void* object) : object_(static_cast<const char*>(object)) {
    kalsim::heap::setFreeObserver([this](const void* block) { onFree(static_cast<const char*>(block)); });
  }
  ~HoldAfterFree() {
    letGo();
    kalsim::heap::setFreeObserver(nullptr);
  }
  HoldAfterFree(const HoldAfterFree&) = delete;
  HoldAfterFree& operator=(const HoldAfterFree&) = delete;

  void watch(nQXKAL100_tThread* thread) { thread_ = thread; }
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> guard(mutex_);
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return state_ == State::Held; });
  }
  void letGo() {
    std::lock_guard<std::mutex> guard(mutex_);
    state_ = State::LetGo;
    changed_.notify_all();
  }

private:
  enum class State { Armed, Freed, Held, LetGo };

  void onFree(const char* block) {
    if (nQXKAL100_getThreadHandle() != thread_.load()) return;
    std::unique_lock<std::mutex> guard(mutex_);
    // The object's block starts a header or two before the object.
    if (state_ == State::Armed && block <= object_ && object_ - block <= 32) {
      state_ = State::Freed;
    } else if (state_ == State::Freed) {
      state_ = State::Held;
      changed_.notify_all();
      changed_.wait_for(guard, std::chrono::seconds(20), [&] { return state_ == State::LetGo; });
    }
  }

  const char* object_;
  std::atomic<nQXKAL100_tThread*> thread_{nullptr};
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Armed;
};

class TwoClientsTest : public qxtest::FpgaClaimsTest {
protected:
  // A personality with a peer-to-peer source on FIFO 4 and a sink on FIFO 5 beside the defaults.
  static qxtest::PersonalityDescription peerPersonality(uint32_t flags = 0) {
    qxtest::PersonalityDescription personality;
    personality.flags = flags;
    personality.fifos.push_back({4, 3, 0x4000});
    personality.fifos.push_back({5, 2, 0x4080, 0x90000, 0x10000});
    return personality;
  }
  // Another personality, whose registers sit elsewhere (IRQ block at 0x2800, the default's at
  // 0x2000): refused while the default is open.
  static qxtest::PersonalityDescription elsewhere() {
    qxtest::PersonalityDescription other;
    other.signature = other.bitfileSignature = kOtherSignature;
    other.control = 0x2820;
    other.reset = 0x2824;
    other.irq = 0x2800;
    other.hmb = 0x3800;
    return other;
  }
  uint32_t endpointId(kalsim::user::File& file, uint32_t fifo, int32_t& status) {
    ops::qxvyr_getP2PEndpointId::Response response;
    status = send<ops::qxvyr_getP2PEndpointId>(file, {fifo, 0}, response);
    return response.endpointId;
  }
  // The registered endpoint's kind (4 source, 8 sink), 0 when none has that identifier.
  static uint32_t registeredKind(uint32_t id) {
    const auto endpoint = kalsim::stream::findEndpoint(id);
    return endpoint ? endpoint->kind : 0;
  }
  static void release(kalsim::user::File& file) {
    const ops::qxvyr_releasePersonality::Request request{0, 0};
    EXPECT_EQ(file.request(kReleaseCode, &request, ops::qxvyr_releasePersonality::kRequestSize, nullptr, 0), 0);
  }
  wqtvyr::AtomicVyrResources& resources() { return *device->getFpga(); }
};

// Session B configures (always downloading) a personality with a source on FIFO 4 and a sink on
// FIFO 5 again, and is held inside the destruction of the old endpoint of one FIFO, just after its
// memory went; session A asks for that FIFO's identifier. A's request waits until B's configure has
// finished and answers the endpoint it made, never the one being destroyed.
TEST_F(TwoClientsTest, AnEndpointIdentifierWaitsForAConfigureThatReplacesTheEndpoint) {
  struct Case {
    const char* name;
    uint32_t fifo;
    uint32_t kind;
  };
  const Case cases[] = {{"source", 4, kalsim::stream::kSource}, {"sink", 5, kalsim::stream::kSink}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(add(), 0);
    kalsim::user::File a;
    kalsim::user::File b;
    ASSERT_EQ(a.open(kFpgaInterface), 0);
    ASSERT_EQ(b.open(kFpgaInterface), 0);
    ASSERT_EQ(configure(b, peerPersonality(kAlwaysDownload)), 0);
    release(b);
    int32_t status = 1;
    const uint32_t before = endpointId(a, c.fifo, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(registeredKind(before), c.kind);

    qxvyr::P2PEndpointManager* manager = resources().getBoard()->getP2PEndpointManager();
    ASSERT_NE(manager, nullptr);
    const void* old = c.fifo == 4 ? static_cast<const void*>(manager->getSource(c.fifo))
                                  : static_cast<const void*>(manager->getSink(c.fifo));
    ASSERT_NE(old, nullptr);

    std::atomic<int32_t> configured{1};
    {
      HoldAfterFree hold(old);
      std::atomic<nQXKAL100_tThread*> bThread{nullptr};
      std::thread configuring([&] {
        bThread = nQXKAL100_getThreadHandle();
        hold.watch(bThread.load());
        configured = configure(b, peerPersonality(kAlwaysDownload));
      });
      const bool held = hold.waitUntilHeld();
      EXPECT_TRUE(held) << "the configure did not destroy the endpoint";

      std::atomic<bool> answered{false};
      std::atomic<nQXKAL100_tThread*> aThread{nullptr};
      int32_t asked = 1;
      uint32_t id = 0;
      std::thread asking([&] {
        aThread = nQXKAL100_getThreadHandle();
        id = endpointId(a, c.fifo, asked);
        answered = true;
      });
      if (held && qxtest::eventually([&] { return aThread.load() != nullptr; })) {
        // A waits for the configure, or (the fault) has answered from the endpoint being destroyed.
        qxtest::eventually([&] { return answered.load() || kalsim::threads::waitUntilBlocked(aThread.load(), 10); },
                           std::chrono::seconds(10));
        EXPECT_FALSE(answered.load()) << "the identifier was read while the configure destroyed the endpoint";
      }
      hold.letGo();
      configuring.join();
      asking.join();
      EXPECT_EQ(configured.load(), 0);
      EXPECT_EQ(asked, 0);
      EXPECT_EQ(registeredKind(id), c.kind) << id;
    }
    release(b);
    a.close();
    b.close();
    remove();
  }
}

// Session A asks for the identifiers of FIFOs 4 and 5 in a loop while session B configures (always
// downloading) and releases that personality, round after round: each answer names a live endpoint.
TEST_F(TwoClientsTest, EndpointIdentifiersAcrossAnotherSessionsConfigures) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File a;
  kalsim::user::File b;
  ASSERT_EQ(a.open(kFpgaInterface), 0);
  ASSERT_EQ(b.open(kFpgaInterface), 0);
  ASSERT_EQ(configure(b, peerPersonality(kAlwaysDownload)), 0);
  release(b);

  std::atomic<bool> done{false};
  std::atomic<uint32_t> asked{0};
  std::atomic<int32_t> firstError{0};
  std::thread asking([&] {
    while (!done.load()) {
      for (uint32_t fifo : {4u, 5u}) {
        int32_t status = 1;
        endpointId(a, fifo, status);
        if (status != 0 && firstError.load() == 0) firstError = status;
        ++asked;
      }
    }
  });
  for (int round = 0; round < 12; ++round) {
    const uint32_t seen = asked.load();
    EXPECT_EQ(configure(b, peerPersonality(kAlwaysDownload)), 0) << round;
    release(b);
    // The asking thread goes on between rounds.
    qxtest::eventually([&] { return asked.load() >= seen + 2; }, std::chrono::seconds(5));
  }
  done = true;
  asking.join();
  EXPECT_EQ(firstError.load(), 0);
  a.close();
  b.close();
}

// Session A holds the board's personality open (IRQ block at 0x2000); session B's configure of
// another personality whose registers sit elsewhere (IRQ block at 0x2800) is refused. A's wait
// without a limit, sent afterwards, ends with the interrupt the board raises.
TEST_F(TwoClientsTest, ARefusedConfigureLeavesTheOpenPersonalitysRegisters) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File a;
  kalsim::user::File b;
  ASSERT_EQ(a.open(kFpgaInterface), 0);
  ASSERT_EQ(b.open(kFpgaInterface), 0);
  ASSERT_EQ(configure(a, qxtest::PersonalityDescription{}), 0);

  const qxtest::PersonalityDescription other = elsewhere();
  EXPECT_EQ(configure(b, other), kRefused);
  qxvyr::kernel::Fpga& fpga = resources().getFpga();
  EXPECT_EQ(resources().getIrqHandler().getBase(), 0x2000u);
  EXPECT_EQ(fpga.getControlRegister(), 0x2020u);
  EXPECT_EQ(fpga.getResetRegister(), 0x2024u);
  EXPECT_EQ(fpga.getHmbRegister(), 0x3000u);
  EXPECT_EQ(resources().getSignatureRegister().getOffset(), 0x2010u);

  std::atomic<nQXKAL100_tThread*> waiter{nullptr};
  std::atomic<bool> answered{false};
  int32_t waited = 1;
  ops::qxvyr_waitOnIrqs::Response fired{};
  std::thread waiting([&] {
    waiter = nQXKAL100_getThreadHandle();
    waited = send<ops::qxvyr_waitOnIrqs>(a, {0x1, kForever, 0}, fired);
    answered = true;
  });
  ASSERT_TRUE(qxtest::eventually([&] { return waiter.load() != nullptr; }));
  EXPECT_TRUE(kalsim::threads::waitUntilBlocked(waiter.load()));
  board->personality().raiseIrqs(0x1);
  const bool ended = qxtest::eventually([&] { return answered.load(); }, std::chrono::seconds(10));
  EXPECT_TRUE(ended) << "the interrupt did not end the wait";
  if (!ended) {
    // End the wait as a reset's drain would, to end the test.
    tStatus aborted;
    resources().abortAll(-1, aborted);
  }
  waiting.join();
  EXPECT_EQ(waited, 0);
  EXPECT_EQ(fired.asserted & 0x1, 0x1u);
  EXPECT_EQ(fired.timedOut, 0);
  a.close();
  b.close();
}

// Personality P (a source on FIFO 4) was configured, released and its session closed; a session
// that holds none downloads the image of personality Q (another signature, a sink on FIFO 4). The
// image is replaced (the signature is not the one the session expects), P's endpoints, FIFO table
// and host-memory buffers go with it, and Q, configured on the running image, has its sink on FIFO 4.
TEST_F(TwoClientsTest, AnExplicitDownloadDropsTheReplacedPersonality) {
  ASSERT_EQ(add(), 0);
  {
    kalsim::user::File p;
    ASSERT_EQ(p.open(kFpgaInterface), 0);
    qxtest::PersonalityDescription personality;
    personality.fifos.push_back({4, 3, 0x4000});
    ASSERT_EQ(configure(p, personality), 0);
    int32_t status = 1;
    ASSERT_EQ(registeredKind(endpointId(p, 4, status)), kalsim::stream::kSource);
    ASSERT_EQ(status, 0);
    ASSERT_NE(resources().getFpga().getHMBManager(), nullptr);
    release(p);
  }

  qxtest::PersonalityDescription q;
  q.signature = q.bitfileSignature = kOtherSignature;
  q.fifos.push_back({4, 2, 0x4080, 0x90000, 0x10000});
  const qxtest::PersonalityRequest image(q);
  kalsim::user::File d;
  ASSERT_EQ(d.open(kFpgaInterface), 0);
  EXPECT_EQ(download(d, image), kSignatureUnexpected);
  EXPECT_TRUE(kalsim::stream::endpoints().empty());
  EXPECT_EQ(resources().getFpga().getFifoManager().getEntryCount(), 0u);
  EXPECT_EQ(resources().getFpga().getHMBManager(), nullptr);

  ASSERT_EQ(configure(d, q), 0);
  int32_t status = 1;
  const uint32_t id = endpointId(d, 4, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(registeredKind(id), kalsim::stream::kSink);
  EXPECT_EQ(kalsim::stream::endpoints().size(), 1u);
  release(d);
  d.close();
}

// The holder of the open personality reloads its own image: the personality stays open, and its
// endpoints are registered again after the download.
TEST_F(TwoClientsTest, TheHoldersOwnDownloadKeepsItsEndpoints) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File p;
  ASSERT_EQ(p.open(kFpgaInterface), 0);
  qxtest::PersonalityDescription personality;
  personality.fifos.push_back({4, 3, 0x4000});
  ASSERT_EQ(configure(p, personality), 0);
  const uint32_t fifos = resources().getFpga().getFifoManager().getEntryCount();
  const qxtest::PersonalityRequest image(personality);
  EXPECT_EQ(download(p, image), 0);
  int32_t status = 1;
  EXPECT_EQ(registeredKind(endpointId(p, 4, status)), kalsim::stream::kSource);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kalsim::stream::endpoints().size(), 1u);
  EXPECT_EQ(resources().getFpga().getFifoManager().getEntryCount(), fifos);
  release(p);
  p.close();
}

// Session B's configure of another personality (registers at 0x2800), refused because A holds the
// board's personality open (registers at 0x2000), while A waits without a limit for its interrupt.
// At every step of B's configure (each activity, each kernel mutex it takes) A's register set is the
// one installed: B is refused from the signature A's open verified, reading and installing nothing.
// A's wait is left to see the interrupt the board raises after the refusal.
TEST_F(TwoClientsTest, ARefusedConfigureNeverMovesTheInterruptBlock) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File a;
  kalsim::user::File b;
  ASSERT_EQ(a.open(kFpgaInterface), 0);
  ASSERT_EQ(b.open(kFpgaInterface), 0);
  ASSERT_EQ(configure(a, qxtest::PersonalityDescription{}), 0);

  qxtest::PersonalityDescription other = elsewhere();
  other.signatureRegister = 0x2810;
  qxvyr::kernel::Fpga& fpga = resources().getFpga();
  auto holdersSet = [&] {
    return fpga.getControlRegister() == 0x2020u && fpga.getResetRegister() == 0x2024u &&
           fpga.getHmbRegister() == 0x3000u && resources().getIrqHandler().getBase() == 0x2000u &&
           resources().getSignatureRegister().getOffset() == 0x2010u;
  };
  std::atomic<nQXKAL100_tThread*> configurer{nullptr};
  std::atomic<uint32_t> steps{0};
  std::atomic<uint32_t> stepsWithOthers{0};
  auto step = [&] {
    if (nQXKAL100_getThreadHandle() != configurer.load()) return;
    ++steps;
    if (!holdersSet()) ++stepsWithOthers;
  };
  // Set before the waiter runs, taken away once it has ended.
  struct MutexSteps {
    explicit MutexSteps(std::function<void()> onStep) {
      kalsim::mutexes::setObserver([onStep](const nQXKAL150_tMutex*, kalsim::mutexes::Step s) {
        if (s == kalsim::mutexes::Step::Acquired) onStep();
      });
    }
    ~MutexSteps() { kalsim::mutexes::setObserver(nullptr); }
  };
  std::atomic<bool> answered{false};
  int32_t waited = 1;
  ops::qxvyr_waitOnIrqs::Response fired{};
  {
    MutexSteps mutexSteps(step);
    std::thread waiter([&] {
      waited = send<ops::qxvyr_waitOnIrqs>(a, {0x1, kForever, 0}, fired);
      answered = true;
    });
    // A's wait has armed its bit: it is inside.
    while (board->personality().armed() == 0 && !answered) std::this_thread::yield();
    {
      qxtest::ActivityListener each(step);
      std::thread configuring([&] {
        configurer = nQXKAL100_getThreadHandle();
        EXPECT_EQ(configure(b, other), kRefused);
      });
      configuring.join();
    }
    EXPECT_GT(steps.load(), 0u);
    EXPECT_EQ(stepsWithOthers.load(), 0u) << "B's configure installed its registers";
    EXPECT_TRUE(holdersSet());

    board->personality().raiseIrqs(0x1);
    waiter.join();
  }
  EXPECT_EQ(waited, 0);
  EXPECT_EQ(fired.timedOut, 0);
  EXPECT_EQ(fired.asserted & 0x1, 0x1u);
  a.close();
  b.close();
}

// Session B's configure is held as the writer, before the personality it opens is counted; session
// C's flash clear, sent meanwhile, waits for it and is then refused as for any open personality,
// never run on the flash while the configure programs the FPGA.
TEST_F(TwoClientsTest, AFlashClearDuringAConfigureIsRefusedOnceItOpens) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File b;
  kalsim::user::File c;
  ASSERT_EQ(b.open(kFpgaInterface), 0);
  ASSERT_EQ(c.open(kFpgaInterface), 0);
  qxvyr::ReaderWriterLock& lock = resources().getLock();
  qxtest::HoldAtActivity hold([&] { return lock.getWriterFlag() != 0; });
  std::atomic<int32_t> configured{1};
  std::thread configuring([&] {
    hold.watch(nQXKAL100_getThreadHandle());
    configured = configure(b, peerPersonality(kAlwaysDownload));
  });
  ASSERT_TRUE(hold.waitUntilHeld());
  std::atomic<nQXKAL100_tThread*> clearer{nullptr};
  std::atomic<int32_t> cleared{1};
  std::thread clearing([&] {
    clearer = nQXKAL100_getThreadHandle();
    cleared = send<ops::qxvyr_clearFlash>(c, {0});
  });
  ASSERT_TRUE(qxtest::eventually([&] { return clearer.load() != nullptr; }));
  EXPECT_TRUE(kalsim::threads::waitUntilBlocked(clearer.load(), 2000)) << "the clear did not wait for the configure";
  hold.letGo();
  configuring.join();
  clearing.join();
  EXPECT_EQ(configured.load(), 0);
  EXPECT_EQ(cleared.load(), kRefused);
  release(b);
  b.close();
  c.close();
}

} // namespace twoclients
