// The shared refusal code against four clients at once: one sets it (attribute 84), one reads it,
// one clears the flash (refused, with the code), one configures (installing its own) and releases.
// The attribute requests take no lock; a configure and a flash request take the personality mutex.
// Run under the thread sanitizer: every access of the code is an atomic one, so none is reported.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "session_fixture.h"
#include "support/activity_listener.h"

namespace sessiontest {
namespace {

constexpr uint32_t kRefusalCode = 84;
constexpr int32_t kInstalled = -61999;

class RefusalCodeRaceTest : public SessionTest {};

// The configure is held at its first register access inside the writer side (the open policy's look
// at the signature) while the other three clients send their requests; then it goes on and installs
// its code. Nothing orders the attribute requests against the configure but the code's
// own accesses.
TEST_F(RefusalCodeRaceTest, AttributeFlashAndConfigureRequestsShareTheCode) {
  board::BoardConfig config;
  config.personality.signature = Personality{}.signature;
  build(config);
  qxvyr::Session& setter = open().getSession();
  qxvyr::Session& reader = open().getSession();
  qxvyr::Session& flasher = open().getSession();
  wqtvyr::AtomicVyrSession& configurer = open();
  Personality installing;
  installing.refusalCode = kInstalled;

  for (uint32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::mutex mutex;
    std::condition_variable changed;
    enum class State { Armed, Held, LetGo } state = State::Armed;
    std::atomic<nQXKAL100_tThread*> held{nullptr};
    qxtest::ActivityListener hold([&] {
      if (nQXKAL100_getThreadHandle() != held.load() || resources->getLock().getWriterFlag() == 0) return;
      std::unique_lock<std::mutex> guard(mutex);
      if (state != State::Armed) return;
      state = State::Held;
      changed.notify_all();
      changed.wait(guard, [&] { return state == State::LetGo; });
    });
    int32_t configured = 1;
    std::thread configuring([&] {
      held = nQXKAL100_getThreadHandle();
      configured = configure(configurer, installing).status;
      configurer.getSession().releasePersonality(0, false);
    });
    {
      std::unique_lock<std::mutex> guard(mutex);
      ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(20), [&] { return state == State::Held; }))
          << "the configure never took the writer side";
    }

    const uint32_t value = static_cast<uint32_t>(-61100 - static_cast<int32_t>(round));
    tStatus set, read, cleared;
    uint32_t seen = 0;
    std::thread setting([&] { setter.setAttribute32(kRefusalCode, value, set); });
    std::thread reading([&] { seen = reader.getAttribute32(kRefusalCode, read); });
    std::thread clearing([&] { flasher.clearFlash(cleared); });
    {
      std::lock_guard<std::mutex> guard(mutex);
      state = State::LetGo;
      changed.notify_all();
    }
    setting.join();
    reading.join();
    clearing.join();
    configuring.join();
    hold.remove();

    EXPECT_EQ(configured, 0);
    EXPECT_EQ(set.getCode(), 0);
    EXPECT_EQ(read.getCode(), 0);
    const int32_t code = static_cast<int32_t>(seen);
    EXPECT_TRUE(code == kInstalled || code == static_cast<int32_t>(value) || code < 0) << code;
    EXPECT_LT(cleared.getCode(), 0);
  }
}

}
} // namespace sessiontest
