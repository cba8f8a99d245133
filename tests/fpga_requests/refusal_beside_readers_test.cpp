// A configure or a download is refused, where it certainly is, once new readers are held off and
// before the writer side ends their waits: the clients inside go on meanwhile. Nothing of the FPGA
// is read for that early answer, and what it refuses is what the policy under the writer side would.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "device_core/activity_hold.h"
#include "device_core/fpga_claims.h"
#include "device_core/on_thread.h"
#include "fpga_interface/irq/irq_handler.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"

namespace {

namespace besideops = nQX9713K000::nRequests;
using nQXAPALS100::tStatus;

constexpr uint32_t kBesideNoLimit = 0xFFFFFFFF;
constexpr uint32_t kBesideUseRunning = 0x2000000;
constexpr uint32_t kBesideSignatureRegister = 0x2010;
constexpr int32_t kBesideRefused = -61141;
constexpr int32_t kBesideSignatureMismatch = -61018;
constexpr int32_t kBesideInvalid = -52005;

// Holds the watched thread where it is about to take a kernel mutex while the condition holds (once),
// until letGo: a hold where the thread makes no other platform call. Made before the threads it
// watches start, gone after they ended.
class HoldAtMutex {
public:
  explicit HoldAtMutex(std::function<bool()> condition) : condition_(std::move(condition)) {
    kalsim::mutexes::setObserver([this](const nQXKAL150_tMutex*, kalsim::mutexes::Step step) {
      if (step != kalsim::mutexes::Step::Acquiring || nQXKAL100_getThreadHandle() != thread_.load()) return;
      std::unique_lock<std::mutex> guard(mutex_);
      if (state_ != State::Armed || !condition_()) return;
      state_ = State::Held;
      changed_.notify_all();
      changed_.wait(guard, [&] { return state_ == State::LetGo; });
    });
  }
  ~HoldAtMutex() {
    letGo();
    kalsim::mutexes::setObserver(nullptr);
  }
  HoldAtMutex(const HoldAtMutex&) = delete;
  HoldAtMutex& operator=(const HoldAtMutex&) = delete;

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
  enum class State { Armed, Held, LetGo };
  std::function<bool()> condition_;
  std::atomic<nQXKAL100_tThread*> thread_{nullptr};
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Armed;
};

class RefusalBesideReadersTest : public qxtest::FpgaClaimsTest {
protected:
  // The call's own failure, or the response's status.
  int32_t rawConfigure(kalsim::user::File& file, const qxtest::PersonalityDescription& p) {
    const qxtest::PersonalityRequest bits(p);
    using Op = besideops::qxvyr_configurePersonalityWqt;
    Op::Request request = bits.request();
    Op::Response response;
    std::memset(&response, 0xA5, sizeof response);
    const int32_t call = file.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
    return call != 0 ? call : response.status;
  }
  static qxtest::PersonalityDescription other() {
    qxtest::PersonalityDescription p;
    p.signature = p.bitfileSignature = kOtherSignature;
    return p;
  }
  static qxtest::PersonalityDescription asItRuns() {
    qxtest::PersonalityDescription p;
    p.flags = kBesideUseRunning;
    return p;
  }
  qxvyr::ReaderWriterLock& lock() { return device->getFpga()->getLock(); }
  bool lockFree() { return lock().getWriterFlag() == 0 && lock().getReaderCount() == 1; }
  // The board raises IRQ 0 and the file's wait sees it (the wait has no limit: a limit would pass in
  // virtual time while the board thread delivers).
  int32_t irqSeen(kalsim::user::File& file) {
    board->personality().raiseIrqs(0x1);
    besideops::qxvyr_waitOnIrqs::Response fired;
    const int32_t status = send<besideops::qxvyr_waitOnIrqs>(file, {0x1, kBesideNoLimit, 0}, fired);
    if (status != 0) return status;
    return fired.timedOut != 0 || (fired.asserted & 1) == 0 ? 1 : 0;
  }
};

// The holder reads the signature register the way the policy does (four words from the one
// register, which hands them out in turn) and is held inside, as a reader, between its first and
// second word when B opens the same personality on the running FPGA. The early answer reads nothing:
// B's good open goes ahead once the holder has left, and the holder's read gets its words in order.
TEST_F(RefusalBesideReadersTest, AGoodOpenBesideAHoldersSignatureReadGoesAhead) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File holder;
  ASSERT_EQ(holder.open(kFpgaInterface), 0);
  ASSERT_EQ(configure(holder, qxtest::PersonalityDescription{}), 0);
  kalsim::user::File b;
  ASSERT_EQ(b.open(kFpgaInterface), 0);
  std::array<uint32_t, 4> words{};
  auto readSignature = [&] {
    return send<besideops::qxvyr_readBlock>(
        holder, {kBesideSignatureRegister, reinterpret_cast<uint64_t>(words.data()), 16, 4, 0, 0});
  };
  const std::array<uint32_t, 4> expected = qxtest::PersonalityDescription{}.bitfileSignature;
  // Each alone goes ahead.
  ASSERT_EQ(readSignature(), 0);
  ASSERT_EQ(words, expected);
  ASSERT_EQ(configure(b, qxtest::PersonalityDescription{}), 0);
  ASSERT_EQ(*device->getFpga()->getOpenCount(), 2u);
  b.close();
  ASSERT_EQ(*device->getFpga()->getOpenCount(), 1u);
  ASSERT_EQ(b.open(kFpgaInterface), 0);

  std::atomic<int> insideActivities{0};
  qxtest::HoldAtActivity secondWord([&] {
    return lock().getWriterFlag() == 0 && lock().getReaderCount() >= 2 && ++insideActivities == 2;
  });
  words = {};
  qxtest::OnThread reading([&] {
    secondWord.watch(nQXKAL100_getThreadHandle());
    return readSignature();
  });
  ASSERT_TRUE(secondWord.waitUntilHeld());
  qxtest::OnThread opening([&] { return configure(b, qxtest::PersonalityDescription{}); });
  EXPECT_TRUE(opening.blockedOrAnswered(qxtest::kWriterWait)) << opening.where();
  secondWord.letGo();
  EXPECT_EQ(reading.join(), 0);
  EXPECT_EQ(opening.join(), 0) << "a good open on the running FPGA was refused";
  EXPECT_EQ(*device->getFpga()->getOpenCount(), 2u);
  EXPECT_EQ(words, expected) << "the holder's read lost words to B's open";
  EXPECT_TRUE(lockFree());
}

// The holder's own download replaces its image with another personality's (the check after it fails,
// the personality stays open): an open is then judged by the new image's signature, not by the one the
// holder's open found. The new image's personality opens on the running FPGA; the old one's would need
// a download and is refused, the holder's wait going on.
TEST_F(RefusalBesideReadersTest, AnImageTheHolderLoadedIsJudgedByItsOwnSignature) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File holder;
  ASSERT_EQ(holder.open(kFpgaInterface), 0);
  ASSERT_EQ(configure(holder, qxtest::PersonalityDescription{}), 0);
  ASSERT_EQ(send<besideops::qxvyr_irqNodeReserve>(holder, {0}), 0);
  ASSERT_EQ(download(holder, qxtest::PersonalityRequest{other()}), kBesideSignatureMismatch);
  ASSERT_EQ(*device->getFpga()->getOpenCount(), 1u);

  kalsim::user::File b;
  ASSERT_EQ(b.open(kFpgaInterface), 0);
  EXPECT_EQ(configure(b, other()), 0);
  EXPECT_EQ(*device->getFpga()->getOpenCount(), 2u);
  b.close();

  kalsim::user::File c;
  ASSERT_EQ(c.open(kFpgaInterface), 0);
  board->personality().clearPending();
  besideops::qxvyr_waitOnIrqs::Response fired{};
  qxtest::OnThread waiter([&] { return send<besideops::qxvyr_waitOnIrqs>(holder, {0x1, kBesideNoLimit, 0}, fired); });
  // The holder's wait has armed its bit: it is inside.
  ASSERT_TRUE(qxtest::eventually([&] { return board->personality().armed() != 0; }));
  EXPECT_EQ(configure(c, qxtest::PersonalityDescription{}), kBesideRefused);
  board->personality().raiseIrqs(0x1);
  EXPECT_EQ(waiter.join(), 0);
  EXPECT_EQ(fired.timedOut, 0);
  EXPECT_EQ(fired.asserted & 1, 1u);
  EXPECT_EQ(*device->getFpga()->getOpenCount(), 1u);
}

// The holder's image is one no open read the signature of: its own download failed its check (the
// register reports another personality), it opened as it runs on a fresh FPGA object, or its own
// download failed before its image reloaded (the old image runs; the download forgot what was
// kept). A configure the policy refuses beside it is refused without ending the holder's wait, and
// the running personality with its signature register elsewhere is refused for that register
// (-52005), as beside a holder whose open read the signature.
TEST_F(RefusalBesideReadersTest, AHolderWhoseImageNoOpenReadKeepsItsWaitBesideARefusedConfigure) {
  enum class Holder { CheckFailed, AsItRuns, LoadFailed };
  const struct {
    const char* name;
    Holder holder;
    qxtest::PersonalityDescription refused;
    int32_t code;
  } cases[] = {
      {"a check that failed, the holder's old personality", Holder::CheckFailed, {}, kBesideRefused},
      {"a check that failed, the running one's register moved", Holder::CheckFailed, other(), kBesideInvalid},
      {"as it runs, another personality", Holder::AsItRuns, other(), kBesideRefused},
      {"as it runs, the running one's register moved", Holder::AsItRuns, {}, kBesideInvalid},
      {"a load that failed, another personality", Holder::LoadFailed, other(), kBesideRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(add(), 0);
    {
      kalsim::user::File holder;
      ASSERT_EQ(holder.open(kFpgaInterface), 0);
      if (c.holder == Holder::AsItRuns) {
        ASSERT_EQ(configure(holder, asItRuns()), 0);
      } else {
        ASSERT_EQ(configure(holder, qxtest::PersonalityDescription{}), 0);
      }
      // A holder as it runs enables no interrupts: only the answer is looked at there.
      const bool waits = c.holder != Holder::AsItRuns;
      if (waits) {
        ASSERT_EQ(send<besideops::qxvyr_irqNodeReserve>(holder, {0}), 0);
      }
      if (c.holder == Holder::CheckFailed) {
        ASSERT_EQ(download(holder, qxtest::PersonalityRequest{other()}), kBesideSignatureMismatch);
      } else if (c.holder == Holder::LoadFailed) {
        qxtest::PersonalityRequest half{qxtest::PersonalityDescription{}};
        half.bitfile.resize(half.bitfile.size() / 2);
        ASSERT_NE(download(holder, half), 0);
      }
      ASSERT_EQ(*device->getFpga()->getOpenCount(), 1u);
      qxtest::PersonalityDescription refused = c.refused;
      if (c.code == kBesideInvalid) {
        // The personality the FPGA runs (its signature as the register reports it), register moved.
        std::array<uint32_t, 4> words{};
        ASSERT_EQ(send<besideops::qxvyr_readBlock>(
                      holder, {kBesideSignatureRegister, reinterpret_cast<uint64_t>(words.data()), 16, 4, 0, 0}),
                  0);
        refused.signature = words;
        refused.signatureRegister = 0x2030;
      }
      kalsim::user::File b;
      ASSERT_EQ(b.open(kFpgaInterface), 0);
      if (waits) {
        board->personality().clearPending();
        besideops::qxvyr_waitOnIrqs::Response fired{};
        qxtest::OnThread waiter(
            [&] { return send<besideops::qxvyr_waitOnIrqs>(holder, {0x1, kBesideNoLimit, 0}, fired); });
        // The holder's wait has armed its bit: it is inside.
        ASSERT_TRUE(qxtest::eventually([&] { return board->personality().armed() != 0; }));
        EXPECT_EQ(configure(b, refused), c.code);
        board->personality().raiseIrqs(0x1);
        EXPECT_EQ(waiter.join(), 0) << "the holder's wait was ended by a refused configure";
        EXPECT_EQ(fired.timedOut, 0);
        EXPECT_EQ(fired.asserted & 1, 1u);
      } else {
        EXPECT_EQ(configure(b, refused), c.code);
      }
      EXPECT_EQ(*device->getFpga()->getOpenCount(), 1u);
      EXPECT_TRUE(lockFree());
    }
    remove();
  }
}

// A client reads one to three words of the signature register, which hands its four words out in
// turn: later reads of it start where that client stopped. The personality the holder opened still
// runs, so another client's open of it goes ahead, and the holder keeps its interrupts.
TEST_F(RefusalBesideReadersTest, APartialReadOfTheSignatureRegisterSpoilsNoGoodOpen) {
  for (const uint32_t partial : {1u, 2u, 3u}) {
    SCOPED_TRACE("words read: " + std::to_string(partial));
    ASSERT_EQ(add(), 0);
    {
      kalsim::user::File holder;
      ASSERT_EQ(holder.open(kFpgaInterface), 0);
      ASSERT_EQ(configure(holder, qxtest::PersonalityDescription{}), 0);
      ASSERT_EQ(send<besideops::qxvyr_irqNodeReserve>(holder, {0}), 0);
      kalsim::user::File c;
      ASSERT_EQ(c.open(kFpgaInterface), 0);
      std::array<uint32_t, 4> words{};
      ASSERT_EQ(send<besideops::qxvyr_readBlock>(
                    c, {kBesideSignatureRegister, reinterpret_cast<uint64_t>(words.data()), partial * 4, 4, 0, 0}),
                0);
      kalsim::user::File b;
      ASSERT_EQ(b.open(kFpgaInterface), 0);
      EXPECT_EQ(configure(b, qxtest::PersonalityDescription{}), 0)
          << "a good open of the running personality was refused";
      EXPECT_EQ(*device->getFpga()->getOpenCount(), 2u);
      EXPECT_EQ(configure(c, other()), kBesideRefused);
      EXPECT_EQ(irqSeen(holder), 0);
      EXPECT_TRUE(lockFree());
    }
    remove();
  }
}

// Every platform call of a refused configure (another personality beside the holder) and of an
// allowed one (the same personality as it runs) fails in turn. The lock is free afterwards, the
// holder's registers stay and its interrupts arrive, the open count is what the answer says, and the
// same request then answers as without the fault. A failed copy of the response is left out: the
// request ran, and its change stays.
TEST_F(RefusalBesideReadersTest, EveryFailedCallOfARefusedOrAllowedOpenLeavesTheHolderWhole) {
  ASSERT_EQ(add(), 0);
  kalsim::user::File holder;
  ASSERT_EQ(holder.open(kFpgaInterface), 0);
  ASSERT_EQ(rawConfigure(holder, qxtest::PersonalityDescription{}), 0);
  ASSERT_EQ(send<besideops::qxvyr_irqNodeReserve>(holder, {0}), 0);
  wqtvyr::AtomicVyrResources& res = *device->getFpga();
  const kalsim::FaultPoint points[] = {
      kalsim::FaultPoint::Allocation,       kalsim::FaultPoint::CopyFromCaller,    kalsim::FaultPoint::PageList,
      kalsim::FaultPoint::UserPages,        kalsim::FaultPoint::ScatterGatherList, kalsim::FaultPoint::DmaMapping,
      kalsim::FaultPoint::UserMapping,      kalsim::FaultPoint::MutexCreation,     kalsim::FaultPoint::SpinLockCreation,
      kalsim::FaultPoint::ConfigAccess,
  };
  const struct {
    const char* name;
    bool allowed;
  } requests[] = {{"a refused configure of another personality", false},
                  {"an allowed open on the running fpga", true}};
  uint64_t faulted = 0;
  for (const auto& r : requests) {
    auto run = [&](kalsim::user::File& file) { return rawConfigure(file, r.allowed ? asItRuns() : other()); };
    for (const kalsim::FaultPoint point : points) {
      kalsim::faults::clearAll();
      uint64_t calls = 0;
      {
        kalsim::user::File clean;
        ASSERT_EQ(clean.open(kFpgaInterface), 0);
        kalsim::faults::clearAll();
        const int32_t answer = run(clean);
        calls = kalsim::faults::calls(point);
        EXPECT_EQ(answer == 0, r.allowed) << r.name << " answered " << answer;
      }
      ASSERT_EQ(*res.getOpenCount(), 1u);
      for (uint64_t i = 1; i <= calls; ++i) {
        SCOPED_TRACE(std::string(r.name) + ", fault point " + std::to_string(static_cast<int>(point)) + ", call " +
                     std::to_string(i));
        ++faulted;
        {
          kalsim::user::File g;
          ASSERT_EQ(g.open(kFpgaInterface), 0);
          kalsim::faults::failNth(point, i);
          const int32_t answer = run(g);
          kalsim::faults::clearAll();
          if (!r.allowed) {
            EXPECT_NE(answer, 0);
          }
          EXPECT_TRUE(lockFree());
          EXPECT_EQ(*res.getOpenCount(), answer == 0 ? 2u : 1u) << answer;
          EXPECT_EQ(res.getIrqHandler().getBase(), 0x2000u);
          EXPECT_EQ(res.getSignatureRegister().getOffset(), kBesideSignatureRegister);
          EXPECT_EQ(res.getFpga().getControlRegister(), 0x2020u);
          EXPECT_EQ(irqSeen(holder), 0);
        }
        EXPECT_EQ(*res.getOpenCount(), 1u);
        kalsim::user::File again;
        ASSERT_EQ(again.open(kFpgaInterface), 0);
        const int32_t retry = run(again);
        EXPECT_EQ(retry == 0, r.allowed) << retry;
      }
      EXPECT_EQ(*res.getOpenCount(), 1u);
    }
  }
  kalsim::faults::clearAll();
  EXPECT_GT(faulted, 0u) << "no platform call of either request was failed";
}

// B's configure of another personality is held while it holds new readers off, before its early
// answer; the device's reset, the holder's session reset, or a stop and a start come meanwhile.
// Nothing deadlocks: B is refused, the other answers 0, the lock is free, and a good personality
// opens afterwards.
TEST_F(RefusalBesideReadersTest, AResetOrAStopWhileAConfigureHoldsReadersOff) {
  ASSERT_EQ(add(), 0);
  enum class Kind { DeviceReset, SessionReset, StopStart };
  const struct {
    const char* name;
    Kind kind;
  } cases[] = {{"the device's reset", Kind::DeviceReset},
               {"the holder's session reset", Kind::SessionReset},
               {"a stop and a start", Kind::StopStart}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto holder = std::make_unique<kalsim::user::File>();
    ASSERT_EQ(holder->open(kFpgaInterface), 0);
    ASSERT_EQ(configure(*holder, qxtest::PersonalityDescription{}), 0);
    kalsim::user::File b;
    ASSERT_EQ(b.open(kFpgaInterface), 0);
    HoldAtMutex early([&] { return lock().getWriterFlag() != 0; });
    {
      qxtest::OnThread opening([&] {
        early.watch(nQXKAL100_getThreadHandle());
        return rawConfigure(b, other());
      });
      ASSERT_TRUE(early.waitUntilHeld());
      qxtest::OnThread meanwhile([&]() -> int32_t {
        switch (c.kind) {
        case Kind::DeviceReset: {
          tStatus status;
          device->resetDevice(status);
          return static_cast<int32_t>(status.getCode());
        }
        case Kind::SessionReset:
          return send<besideops::qxvyr_reset>(*holder, {0});
        case Kind::StopStart: {
          tStatus stopped;
          tStatus started;
          const bool ok = device->transitionTo(nQX9713K000::nQXAPAL000::tEventDescriptor(), 0, 1, false, stopped) &&
                          device->transitionTo(nQX9713K000::nQXAPAL000::tEventDescriptor(), 1, 1, false, started);
          return ok ? 0 : 1;
        }
        }
        return 1;
      });
      // A reset's or a stop's abort backs off for the configure's writer; a session's reset waits for
      // the writer mutex.
      EXPECT_TRUE(qxtest::eventually([&] {
        return meanwhile.hasAnswered() || meanwhile.stillWaiting(qxtest::kBackOffWait) ||
               kalsim::threads::waitsForMutex(meanwhile.handle());
      })) << meanwhile.where();
      early.letGo();
      EXPECT_TRUE(opening.answered());
      EXPECT_TRUE(meanwhile.answered());
      EXPECT_NE(opening.join(), 0);
      EXPECT_EQ(meanwhile.join(), 0);
    }
    if (device->getFpga() != nullptr) {
      EXPECT_TRUE(lockFree());
    }
    holder.reset();
    kalsim::user::File good;
    ASSERT_EQ(good.open(kFpgaInterface), 0);
    EXPECT_EQ(configure(good, qxtest::PersonalityDescription{}), 0);
  }
}


// Raw reads of the signature register that leave it out of step unless the driver finishes them, and
// reads that do not move it at all (other widths) and so must not be finished.
struct RawSignatureRead {
  const char* name;
  bool read32;        // one 32-bit read request, else a block read
  uint32_t offset;
  uint32_t byteCount;
  uint32_t width;
  uint32_t stride;
  int signatureAt;    // the element of the answer that is the register's first word, or -1
};

constexpr RawSignatureRead kRawSignatureReads[] = {
    {"one word", false, 0x2010, 4, 4, 0, 0},
    {"two words", false, 0x2010, 8, 4, 0, 0},
    {"three words", false, 0x2010, 12, 4, 0, 0},
    {"five words", false, 0x2010, 20, 4, 0, 0},
    {"one 32-bit read", true, 0x2010, 4, 4, 0, 0},
    {"a block that passes the register once", false, 0x2000, 16, 4, 8, 2},
    {"16-bit reads of the register", false, 0x2010, 6, 2, 0, -1},
    {"a 64-bit read over the register", false, 0x2010, 8, 8, 0, -1},
};

class RawSignatureReadTest : public RefusalBesideReadersTest {
protected:
  // The read as a client makes it, from the register's first word on: the client's answer is what
  // the register handed out, in turn.
  void rawRead(kalsim::user::File& file, const RawSignatureRead& r, const std::array<uint32_t, 4>& signature) {
    if (r.read32) {
      besideops::qxvyr_read32::Response value;
      ASSERT_EQ(send<besideops::qxvyr_read32>(file, {r.offset, 0}, value), 0);
      EXPECT_EQ(value.value, signature[0]);
      return;
    }
    std::array<uint32_t, 8> words{};
    ASSERT_EQ(send<besideops::qxvyr_readBlock>(
                  file, {r.offset, reinterpret_cast<uint64_t>(words.data()), r.byteCount, r.width, r.stride, 0}),
              0);
    if (r.signatureAt < 0) return;
    if (r.stride != 0) {
      EXPECT_EQ(words[static_cast<size_t>(r.signatureAt)], signature[0]);
      return;
    }
    for (size_t i = 0; i < r.byteCount / 4; ++i) EXPECT_EQ(words[i], signature[i % 4]) << "word " << i;
  }
};

// After a client's raw read of the signature register, the holder's download fails before any
// reload: the words kept for the image that still runs are its own, so another client's open of it
// goes ahead.
TEST_F(RawSignatureReadTest, AFailedLoadAfterARawReadKeepsTheRunningWords) {
  const std::array<uint32_t, 4> expected = qxtest::PersonalityDescription{}.bitfileSignature;
  for (const RawSignatureRead& r : kRawSignatureReads) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(add(), 0);
    {
      kalsim::user::File holder;
      ASSERT_EQ(holder.open(kFpgaInterface), 0);
      ASSERT_EQ(configure(holder, qxtest::PersonalityDescription{}), 0);
      kalsim::user::File c;
      ASSERT_EQ(c.open(kFpgaInterface), 0);
      rawRead(c, r, expected);
      qxtest::PersonalityRequest half{qxtest::PersonalityDescription{}};
      half.bitfile.resize(half.bitfile.size() / 2);
      ASSERT_NE(download(holder, half), 0);
      kalsim::user::File b;
      ASSERT_EQ(b.open(kFpgaInterface), 0);
      EXPECT_EQ(configure(b, qxtest::PersonalityDescription{}), 0) << "the running personality's open was refused";
      EXPECT_EQ(signatureNow(c), expected);
      EXPECT_TRUE(lockFree());
    }
    remove();
  }
}

// A client's raw read of the signature register while a personality that names it is open; then an
// open as it runs names its register elsewhere, and the next names it again: nothing is kept for it
// there, so that open reads the register and keeps what it reports. Those are the image's words, and
// an open by the image's signature goes ahead beside it.
TEST_F(RawSignatureReadTest, AnOpenAsItRunsAfterARawReadKeepsTheRunningWords) {
  const std::array<uint32_t, 4> expected = qxtest::PersonalityDescription{}.bitfileSignature;
  for (const RawSignatureRead& r : kRawSignatureReads) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(add(), 0);
    {
      kalsim::user::File c;
      ASSERT_EQ(c.open(kFpgaInterface), 0);
      {
        kalsim::user::File first;
        ASSERT_EQ(first.open(kFpgaInterface), 0);
        ASSERT_EQ(configure(first, qxtest::PersonalityDescription{}), 0);
        rawRead(c, r, expected);
      }
      {
        kalsim::user::File elsewhere;
        ASSERT_EQ(elsewhere.open(kFpgaInterface), 0);
        qxtest::PersonalityDescription moved = asItRuns();
        moved.signatureRegister = 0x2030;
        ASSERT_EQ(configure(elsewhere, moved), 0);
      }
      kalsim::user::File a;
      ASSERT_EQ(a.open(kFpgaInterface), 0);
      ASSERT_EQ(configure(a, asItRuns()), 0);
      kalsim::user::File b;
      ASSERT_EQ(b.open(kFpgaInterface), 0);
      EXPECT_EQ(configure(b, qxtest::PersonalityDescription{}), 0) << "the running image's open was refused";
      EXPECT_EQ(signatureNow(c), expected);
      EXPECT_TRUE(lockFree());
    }
    remove();
  }
}

} // namespace
