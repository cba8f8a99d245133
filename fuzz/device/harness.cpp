// The harness (harness.h): the driver loaded once with the hold points and the watchdog in place,
// the board and device added, the catalog known; and one input's run, a sequence or a lifecycle
// one, with what every input must leave behind.
#include "harness.h"

#include <cstdlib>
#include <cstring>

namespace qxdevfuzz {

Harness::Harness() {
  kalsim::reset();
  kalsim::clock::setMode(kalsim::TimeMode::Virtual);
  if (shell.load() != 0) broken("the driver did not load", "");
  kalsim::activity::addListener([] {
    hold.point();
    slotPoint();
  });
  kalsim::heap::setFreeObserver([](const void*) {
    hold.point();
    slotPoint();
  });
  kalsim::mutexes::setObserver(mutexStep);
  kalsim::spinLocks::setObserver(spinStep);
  watchdog.start();
  testHang();
  loaded = Footprint::now();
  add();
  load();
  abortWaits = make("qxvyr_abortWaits", {});
  notifierPort = kalsim::user::openPort();
  restart();
  arena.assign(kArenaSize, 0);
  heapBaseline = kalsim::heap::outstandingBlocks();
}

void Harness::run(const uint8_t* data, size_t size) {
  ++inputs;
  costlyRequests = 0;
  formedBits = 0;
  abortLeft = false;
  // No interrupt bit an earlier input raised is pending.
  board->personality().clearPending();
  const size_t threads = threadsNow();
  const ListChecks lists = listChecks();
  if (size > 0 && (data[0] & kLifecycle) != 0) {
    runReplayed(data, size);
  } else {
    runSequence(data, size);
    checkClaims("the input's end");
    checkEndpoints("the input's end");
  }
  // Every thread the input started has ended (a thread that still exits holds its thread-local
  // bookkeeping, which a leak check between inputs would report).
  const HangDeadline limit(hangLimit);
  while (threadsNow() > threads) {
    if (limit.passed()) broken("a thread the input started still runs", "");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  checked(kCheckThreadsEnded);
  const ListChecks now = listChecks();
  if (now.programs != lists.programs) formedBits |= kFormedListProgramChecked;
  if (now.playbacks != lists.playbacks) formedBits |= kFormedListPlayedBack;
  if (now.closesBeside != lists.closesBeside) formedBits |= kFormedListCloseChecked;
  if (now.ownCloses != lists.ownCloses) formedBits |= kFormedListOwnCloseChecked;
  if (now.settings != lists.settings) formedBits |= kFormedListSettingsChecked;
  if (now.engineRegisters != lists.engineRegisters) formedBits |= kFormedEngineRegisterChecked;
  if (now.statusChecks != lists.statusChecks) formedBits |= kFormedListStatusChecksJudged;
  if (now.listsPlayed != lists.listsPlayed) formedBits |= kFormedListPlayed;
}

// QX_DEVICE_FUZZ_TEST_HANG=poll or block: a call of the harness that never ends, so that a check of
// the watchdog sees it stop the run. poll sleeps on the platform as the driver's polls of a state that
// never comes do (a second a turn); block sleeps on the machine's clock, as a blocked wait.
void Harness::testHang() {
  const char* hang = std::getenv("QX_DEVICE_FUZZ_TEST_HANG");
  if (hang == nullptr) return;
  const bool poll = std::strcmp(hang, "poll") == 0;
  if (!poll && std::strcmp(hang, "block") != 0) {
    std::fprintf(stderr, "device fuzz: QX_DEVICE_FUZZ_TEST_HANG takes poll or block, not '%s'\n", hang);
    std::exit(2);
  }
  const Guard guard(poll ? "a test poll that never ends" : "a test wait that never ends");
  for (;;) {
    if (poll) {
      nQXKAL250_sleepTimeout(1000000);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

} // namespace qxdevfuzz
