// A session's close against the FPGA-session interface object's operations that run without the
// ioctl mutex (validity, the flash download, clear and autoload mode): each operation is held as
// soon as it holds its device reference, the session is closed on another thread, and the close
// waits until the operation gave the reference back before it destroys the session.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "session_fixture.h"
#include "support/eventually.h"

namespace sessiontest {
namespace {

using nQX9713K000::nQXAPAL000::tDeviceCore;
using nQX9713K000::nQXAPAL000::tDeviceInterface;
using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tSession;
using Front = qxvyr::AtomicVyrInterface<wqtvyr::AtomicVyrSession>;

// The FPGA-session front of the stand-in device with operation references, sessions and their close
// of its own: a reference taken on the held thread stops there until the test lets it go.
class HeldReferences : public tDeviceCore, public qxvyr::FpgaSessionDevice {
public:
  HeldReferences(qxtest::StandInDevice& device, wqtvyr::AtomicVyrResources& resources, tStatus& status)
      : tDeviceCore(status), device_(device), resources_(resources) {
    setIOGate(kIOGateOpen);
    releaseGateEvent();
  }

  // ---- the device core ----
  void readLinkInformation(const tEventDescriptor&, tStatus&) override {}
  void busHook() override {}
  // The session is opened with this object as its device core, so its references and its close are
  // counted here. What lands in `overall` is dropped; the caller sees only `status`.
  tSession* createSession(const tEventDescriptor&, tDeviceInterface* interface, tStatus& status) override {
    tStatus overall;
    return wqtvyr::openFpgaSession(*this, &resources_, interface, overall, status);
  }
  // The delete is immediate. A held operation still uses the session after it is let go, so the
  // close may get here only once that reference is back.
  void destroySession(const tEventDescriptor&, tSession* session) override { delete session; }
  // The base class takes the reference first, so by the time Held is announced the operation
  // already counts as outstanding. A refused reference is passed on without a stop, and so is one
  // taken on another thread, such as the closing one.
  bool acquireOperation(tSession* session, tStatus& status, uint32_t timeout) override {
    const bool taken = tDeviceCore::acquireOperation(session, status, timeout);
    if (taken && nQXKAL100_getThreadHandle() == heldThread_.load()) {
      std::unique_lock<std::mutex> guard(mutex_);
      state_ = State::Held;
      changed_.notify_all();
      // The wait gives up mutex_ while it sleeps, which lets waitUntilHeld and letGo get in; the
      // predicate guards against spurious wakeups.
      changed_.wait(guard, [&] { return state_ == State::LetGo; });
    }
    return taken;
  }

  // ---- the FPGA-session front ----
  tDeviceCore& getOperationCore() override { return *this; }
  nQX9713K000::nQXAPAL000::tMutex& getIoctlMutex() override { return device_.getIoctlMutex(); }
  const uint32_t* getStartCounter() override { return device_.getStartCounter(); }
  int32_t getDeviceErrorCode() override { return device_.getDeviceErrorCode(); }
  void checkPersonalityVersion(uint32_t version, uint32_t oldest, tStatus& status) override {
    device_.checkPersonalityVersion(version, oldest, status);
  }

  // The calling thread's next reference is held.
  void holdThisThread() {
    // Must run on the thread that will perform the operation, since it records the caller's own
    // handle.
    std::lock_guard<std::mutex> guard(mutex_);
    state_ = State::Armed;
    heldThread_ = nQXKAL100_getThreadHandle();
  }
  // Real time, bounded.
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> guard(mutex_);
    // Answers false if no reference was held within the ten seconds.
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return state_ == State::Held; });
  }
  void letGo() {
    std::lock_guard<std::mutex> guard(mutex_);
    state_ = State::LetGo;
    // Clearing the handle lets any later reference of the same operation pass; otherwise it would
    // stop again with nobody left to release it.
    heldThread_ = nullptr;
    changed_.notify_all();
  }

private:
  enum class State { Armed, Held, LetGo };

  qxtest::StandInDevice& device_;
  wqtvyr::AtomicVyrResources& resources_;
  // Atomic because acquireOperation compares it before it locks mutex_; state_ is only touched
  // under that lock.
  std::atomic<nQXKAL100_tThread*> heldThread_{nullptr};
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::LetGo;
};

class CloseRaceTest : public SessionTest {};

TEST_F(CloseRaceTest, ACloseWaitsForEachOperationOfTheInterfaceObject) {
  std::vector<uint8_t> image(64, 0x5A);
  const uint64_t imageAddress = reinterpret_cast<uint64_t>(image.data());
  using Run = std::function<void(Front&, wqtvyr::AtomicVyrSession&, tStatus&)>;
  const struct {
    const char* name;
    // Each entry runs one operation. Its resulting status is not checked, because only the order
    // of operation and close matters here.
    Run run;
  } cases[] = {
      {"isSessionValid",
       [](Front& f, wqtvyr::AtomicVyrSession& s, tStatus& st) { f.qxvyr_isSessionValid(tEventDescriptor(&s), s, st); }},
      {"downloadToFlash",
       [&](Front& f, wqtvyr::AtomicVyrSession& s, tStatus& st) {
         f.qxvyr_downloadToFlash(tEventDescriptor(&s), s, imageAddress, static_cast<uint32_t>(image.size()), st);
       }},
      {"clearFlash", [](Front& f, wqtvyr::AtomicVyrSession& s, tStatus& st) { f.qxvyr_clearFlash(tEventDescriptor(&s), s, st); }},
      {"setFlashAutoloadMode",
       [](Front& f, wqtvyr::AtomicVyrSession& s, tStatus& st) {
         f.qxvyr_setFlashAutoloadMode(tEventDescriptor(&s), s, 1, st);
       }},
      {"getFlashAutoloadMode",
       [](Front& f, wqtvyr::AtomicVyrSession& s, tStatus& st) {
         f.qxvyr_getFlashAutoloadMode(tEventDescriptor(&s), s, st);
       }},
  };
  build();
  tStatus status;
  HeldReferences references(*device, *resources, status);
  ASSERT_EQ(status.getCode(), 0);
  // Built on `references` instead of the fixture's device, so the operations ask the holding
  // override for their reference.
  Front front(&references);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened through `references`, not the fixture's open(), so that the close below waits on the
    // same count the operation raised.
    auto* session = static_cast<wqtvyr::AtomicVyrSession*>(references.openSession(tEventDescriptor(), nullptr, status));
    ASSERT_NE(session, nullptr);
    std::thread operation([&] {
      references.holdThisThread();
      tStatus own;
      c.run(front, *session, own);
    });
    ASSERT_TRUE(references.waitUntilHeld());

    std::atomic<nQXKAL100_tThread*> closer{nullptr};
    // `mayEnd` keeps the closing thread alive after its close, so the handle in `closer` still
    // names a running thread while it is being polled.
    std::atomic<bool> closed{false}, mayEnd{false};
    std::thread closing([&] {
      closer = nQXKAL100_getThreadHandle();
      references.closeSession(tEventDescriptor(session), session);
      closed = true;
      while (!mayEnd) std::this_thread::yield();
    });
    // Ends on either outcome: the close returned early, or its thread is blocked. The null check
    // covers a thread that has not yet stored its handle.
    ASSERT_TRUE(qxtest::eventually([&] { return closed || (closer != nullptr && kalsim::threads::isBlocked(closer)); }));
    EXPECT_FALSE(closed) << "the session went while its operation held a reference";
    references.letGo();
    // The operation has to finish first: its reference is what the close is waiting for.
    operation.join();
    EXPECT_TRUE(qxtest::eventually([&] { return closed.load(); }));
    mayEnd = true;
    closing.join();
    // Both counts return to zero in each round, so the next case starts with no reference or open
    // session left over.
    EXPECT_EQ(references.getOperationCount(), 0u);
    EXPECT_EQ(references.getOpenCount(), 0u);
  }
}

} // namespace
} // namespace sessiontest
