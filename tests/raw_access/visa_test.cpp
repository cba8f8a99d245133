// The VISA family on the device over the simulated board: the space table of each board shape,
// every refusal of the range check, transfers of each width through memory, I/O and configuration
// spaces, failing accesses, and the per-session use counts.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kalsim/kalsim.h"
#include "raw_access/device_rig.h"
#include "support/eventually.h"

namespace {

namespace ops = nQX9713K000::nRequests;
using nQX9713K000::VisaDispatcher;
using Init = ops::visapxipluginapalcodegen_initialize;
using Final = ops::visapxipluginapalcodegen_finalize;
using Info = ops::visapxipluginapalcodegen_getSpaceInfo;
using Read = ops::visapxipluginapalcodegen_readBlock;
using Write = ops::visapxipluginapalcodegen_writeBlock;

constexpr int32_t kNotInitialized = static_cast<int32_t>(0xBFFF003Au);
constexpr int32_t kInvalidSpace = static_cast<int32_t>(0xBFFF004Eu);
constexpr int32_t kUnaligned = static_cast<int32_t>(0xBFFF0070u);
constexpr int32_t kInvalidMode = static_cast<int32_t>(0xBFFF0078u);
constexpr int32_t kInvalidWidth = static_cast<int32_t>(0xBFFF007Bu);
constexpr int32_t kInvalidLength = static_cast<int32_t>(0xBFFF0083u);
constexpr int32_t kVisaNotSupported = -52002;
constexpr int32_t kKernelFailure = -52008;
constexpr uint64_t kBar0Size = 0x100000;
constexpr uint32_t kIoPorts = 256;
// A stretch of BAR 0 with no register block over it: plain memory.
constexpr uint64_t kPlain = 0xFF000;

enum class Shape { Default, Narrow };

board::BoardConfig boardOf(Shape shape) {
  board::BoardConfig config;
  if (shape == Shape::Narrow) {
    config.pci.bar0Is64Bit = false;
    config.pci.ioBarSize = kIoPorts;
    config.pci.ioBar = 2;
    config.pci.configSpaceSize = 256;
  }
  return config;
}

class VisaTest : public qxtest::DeviceRig {
protected:
  void start(Shape shape = Shape::Default) { start(boardOf(shape)); }
  void start(const board::BoardConfig& config) {
    ASSERT_EQ(add(config), 0);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(file.open(qxtest::kInstrumentInterface), 0);
    ASSERT_FALSE(board->pci().hasRegisterBlock(0, kPlain, 64));
  }
  void TearDown() override {
    file.close();
    DeviceRig::TearDown();
  }

  int32_t read(uint8_t space, uint64_t offset, uint32_t width, uint64_t count, void* buffer, uint8_t increment = 1,
               uint32_t mode = 0) {
    return send<Read>(file, {space, offset, width, increment, kalsim::user::address(buffer), count, mode, 0});
  }
  int32_t write(uint8_t space, uint64_t offset, uint32_t width, uint64_t count, const void* buffer,
                uint8_t increment = 1, uint32_t mode = 0) {
    return send<Write>(file, {space, offset, width, increment, kalsim::user::address(buffer), count, mode, 0});
  }
  uint8_t* bar() { return board->pci().bar0(); }

  kalsim::user::File file;
};

// Each board shape's table, as getSpaceInfo reports it.
TEST_F(VisaTest, SpaceTablesOfBothBoardShapes) {
  struct Entry {
    uint16_t type;
    bool assigned; // base: the address or first port the platform gave the BAR
    uint64_t size;
  };
  struct Case {
    Shape shape;
    Entry entries[7];
  };
  const Case cases[] = {
      {Shape::Default, {{1, true, kBar0Size}, {0, false, 0}, {0, false, 0}, {0, false, 0}, {0, false, 0},
                        {0, false, 0}, {3, false, 4096}}},
      {Shape::Narrow, {{1, true, kBar0Size}, {0, false, 0}, {2, true, kIoPorts}, {0, false, 0}, {0, false, 0},
                       {0, false, 0}, {3, false, 256}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.shape));
    start(c.shape);
    Info::Response info;
    EXPECT_EQ(send<Info>(file, {0, 0}, info), kNotInitialized);
    EXPECT_EQ(info.type, 0);
    EXPECT_EQ(info.base, 0u);
    EXPECT_EQ(info.size, 0u);
    ASSERT_EQ(send<Init>(file, {0}), 0);
    for (uint8_t space = 0; space < 7; ++space) {
      SCOPED_TRACE(int(space));
      const Entry& e = c.entries[space];
      EXPECT_EQ(send<Info>(file, {space, 0}, info), 0);
      EXPECT_EQ(info.type, e.type);
      EXPECT_EQ(info.base, e.assigned ? kalsim::pci::barAddress(function, space) : 0u);
      EXPECT_EQ(info.size, e.size);
    }
    EXPECT_EQ(send<Info>(file, {7, 0}, info), kInvalidSpace);
    const uint64_t bar0 = kalsim::pci::barAddress(function, 0);
    EXPECT_EQ(bar0 >= 0x100000000u, c.shape == Shape::Default) << "only the 64-bit BAR lies above 4 GiB";
    file.close();
    remove();
  }
}

// The refusals of the range check and of the request's own fields, for reads and writes; nothing
// is allocated for any of them.
TEST_F(VisaTest, RefusedTransfersAllocateNothing) {
  start(Shape::Narrow);
  ASSERT_EQ(send<Init>(file, {0}), 0);
  struct Case {
    const char* name;
    bool write;
    uint8_t space;
    uint64_t offset;
    uint32_t width;
    uint8_t increment;
    uint64_t count;
    uint32_t mode;
    int32_t status;
  };
  const Case cases[] = {
      {"space 7", false, 7, 0, 4, 1, 1, 0, kInvalidSpace},
      {"space of type 0", false, 1, 0, 4, 1, 1, 0, kInvalidSpace},
      {"mode 1", false, 0, 0, 4, 1, 1, 1, kInvalidMode},
      {"mode 5", true, 0, 0, 4, 1, 1, 5, kInvalidMode},
      {"width 3", false, 0, 0, 3, 1, 1, 0, kInvalidWidth},
      {"width 8 on the configuration space", false, 6, 0, 8, 1, 1, 0, kInvalidWidth},
      {"width 8 on I/O", false, 2, 0, 8, 1, 1, 0, kInvalidWidth},
      {"width 4 at offset 2", false, 0, 2, 4, 1, 1, 0, kUnaligned},
      {"offset at the end", false, 6, 0x100, 4, 1, 1, 0, kInvalidLength},
      {"one item too many", false, 0, kBar0Size - 8, 4, 1, 3, 0, kInvalidLength},
      {"1000 items from the last word", false, 0, kBar0Size - 4, 4, 1, 1000, 0, kInvalidLength},
      {"byte size overflowing 64 bits", true, 0, 0, 8, 0, 1ull << 61, 0, kInvalidLength},
      {"configuration write", true, 6, 0x40, 4, 1, 1, 0, kVisaNotSupported},
      {"configuration write, width 8", true, 6, 0, 8, 1, 1, 0, kVisaNotSupported},
  };
  uint8_t buffer[16];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(buffer, 0x5C, sizeof buffer);
    const uint64_t allocations = kalsim::heap::allocations();
    const int32_t status = c.write ? write(c.space, c.offset, c.width, c.count, buffer, c.increment, c.mode)
                                   : read(c.space, c.offset, c.width, c.count, buffer, c.increment, c.mode);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(kalsim::heap::allocations(), allocations);
    EXPECT_EQ(buffer[0], 0x5C);
  }
}

// Every width reaches the space as one access of that width; the configuration space answers the
// board's identity and stays unwritten.
TEST_F(VisaTest, TransfersOfEachWidth) {
  start(Shape::Narrow);
  ASSERT_EQ(send<Init>(file, {0}), 0);

  uint32_t version = 0;
  EXPECT_EQ(read(0, nQX9713K000::tDeviceRfVyr::kFpgaVersionRegister, 4, 1, &version), 0);
  EXPECT_EQ(version, board->config().fpgaVersion);

  const uint8_t pattern[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                               0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x0F};
  for (const uint32_t width : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(width);
    std::memset(bar() + kPlain, 0, 16);
    EXPECT_EQ(write(0, kPlain, width, 16 / width, pattern), 0);
    EXPECT_EQ(std::memcmp(bar() + kPlain, pattern, 16), 0);
    uint8_t back[16] = {};
    EXPECT_EQ(read(0, kPlain, width, 16 / width, back), 0);
    EXPECT_EQ(std::memcmp(back, pattern, 16), 0);
  }

  // The I/O BAR's ports keep what was written.
  for (const uint32_t width : {1u, 2u, 4u}) {
    SCOPED_TRACE(width);
    EXPECT_EQ(write(2, 0x40, width, 8 / width, pattern), 0);
    const std::vector<uint8_t> ports = board->pci().ports();
    EXPECT_EQ(std::memcmp(ports.data() + 0x40, pattern, 8), 0);
    uint8_t back[8] = {};
    EXPECT_EQ(read(2, 0x40, width, 8 / width, back), 0);
    EXPECT_EQ(std::memcmp(back, pattern, 8), 0);
  }

  uint16_t ids[2] = {};
  EXPECT_EQ(read(6, 0, 2, 2, ids), 0);
  EXPECT_EQ(ids[0], 0x1F3A);
  EXPECT_EQ(ids[1], 0x9713);
  uint32_t last = 0;
  EXPECT_EQ(read(6, 0xFC, 4, 1, &last), 0);
  const uint64_t writes = board->pci().configWrites();
  EXPECT_EQ(write(6, 0x4, 2, 1, pattern), kVisaNotSupported);
  EXPECT_EQ(board->pci().configWrites(), writes);
}

// Without the increment, every item comes from the one address: 1000 reads of the last word.
TEST_F(VisaTest, RepeatedReadsOfOneAddress) {
  start();
  ASSERT_EQ(send<Init>(file, {0}), 0);
  const uint32_t word = 0xC0FFEE01;
  std::memcpy(bar() + kBar0Size - 4, &word, 4);
  std::vector<uint32_t> items(1000, 0);
  EXPECT_EQ(read(0, kBar0Size - 4, 4, items.size(), items.data(), 0), 0);
  for (uint32_t item : items) ASSERT_EQ(item, word);
  uint32_t ids[3] = {};
  EXPECT_EQ(read(6, 0, 4, 3, ids, 0, 0xFFFFFFFFu), 0);
  for (uint32_t id : ids) EXPECT_EQ(id, 0x97131F3Au);
  EXPECT_EQ(read(6, 0x1000 - 4, 4, 1, ids), 0) << "the last word of a 4096-byte configuration space";
}

// A block larger than the copy cap (16 MiB) moves whole, in pieces of 65,536 items: 16 MiB and one
// 8-byte item of a 64 MiB BAR 0, read to its last item when incrementing, every item from the last
// one when not, and written back. An error ends the block at its piece; the pieces before it moved.
TEST_F(VisaTest, BlocksOverTheCopyCapMoveWhole) {
  constexpr uint64_t kBarSize = 64ull << 20;
  constexpr uint64_t kItems = (16ull << 20) / 8 + 1;
  constexpr uint64_t kFirst = kBarSize - kItems * 8;
  constexpr uint64_t kPiece = 65536;
  board::BoardConfig config = boardOf(Shape::Default);
  config.pci.bar0Size = kBarSize;
  start(config);
  ASSERT_FALSE(board->pci().hasRegisterBlock(0, kFirst, kItems * 8));
  ASSERT_EQ(send<Init>(file, {0}), 0);
  const auto pattern = [](uint64_t item) { return 0xA500000000000000ull | item; };
  for (uint64_t item = 0; item < kItems; ++item) {
    const uint64_t word = pattern(item);
    std::memcpy(bar() + kFirst + item * 8, &word, 8);
  }
  const auto countOff = [](const std::vector<uint64_t>& words, const std::function<uint64_t(uint64_t)>& expected) {
    uint64_t off = 0;
    for (uint64_t item = 0; item < words.size(); ++item) off += words[item] != expected(item) ? 1 : 0;
    return off;
  };

  std::vector<uint64_t> items(kItems, 0);
  ASSERT_EQ(read(0, kFirst, 8, kItems, items.data()), 0);
  EXPECT_EQ(countOff(items, pattern), 0u);
  EXPECT_EQ(kalsim::heap::lastRequestSize(), kPiece * 8) << "the kernel buffer holds one piece";
  std::fill(items.begin(), items.end(), 0);
  ASSERT_EQ(read(0, kBarSize - 8, 8, kItems, items.data(), 0), 0);
  EXPECT_EQ(countOff(items, [&](uint64_t) { return pattern(kItems - 1); }), 0u);

  for (uint64_t item = 0; item < kItems; ++item) items[item] = ~pattern(item);
  ASSERT_EQ(write(0, kFirst, 8, kItems, items.data()), 0);
  EXPECT_EQ(std::memcmp(bar() + kFirst, items.data(), kItems * 8), 0);

  // The copy of the second piece to the caller fails: the first piece has arrived, the rest not.
  std::fill(items.begin(), items.end(), 0);
  const uint64_t before = kalsim::faults::calls(kalsim::FaultPoint::CopyToCaller);
  kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 2);
  EXPECT_EQ(read(0, kFirst, 8, kItems, items.data()), kKernelFailure);
  kalsim::faults::clear(kalsim::FaultPoint::CopyToCaller);
  EXPECT_GE(kalsim::faults::calls(kalsim::FaultPoint::CopyToCaller) - before, 2u);
  EXPECT_EQ(items[0], ~pattern(0));
  EXPECT_EQ(items[kPiece - 1], ~pattern(kPiece - 1));
  EXPECT_EQ(items[kPiece], 0u);
  EXPECT_EQ(items[kItems - 1], 0u);

  // The copy of the second piece from the caller fails: the first piece is written, the rest not.
  // An empty write counts the request's own copies from the caller.
  for (uint64_t item = 0; item < kItems; ++item) items[item] = pattern(item);
  const uint64_t beforeEmpty = kalsim::faults::calls(kalsim::FaultPoint::CopyFromCaller);
  ASSERT_EQ(write(0, kFirst, 8, 0, items.data()), 0);
  const uint64_t ownCopies = kalsim::faults::calls(kalsim::FaultPoint::CopyFromCaller) - beforeEmpty;
  kalsim::faults::failNth(kalsim::FaultPoint::CopyFromCaller, ownCopies + 2);
  EXPECT_EQ(write(0, kFirst, 8, kItems, items.data()), kKernelFailure);
  kalsim::faults::clear(kalsim::FaultPoint::CopyFromCaller);
  const auto wordAt = [&](uint64_t item) {
    uint64_t word = 0;
    std::memcpy(&word, bar() + kFirst + item * 8, 8);
    return word;
  };
  EXPECT_EQ(wordAt(0), pattern(0));
  EXPECT_EQ(wordAt(kPiece - 1), pattern(kPiece - 1));
  EXPECT_EQ(wordAt(kPiece), ~pattern(kPiece));
  EXPECT_EQ(wordAt(kItems - 1), ~pattern(kItems - 1));

  // Not incrementing, every item of the block goes to the last one: it keeps the block's last.
  ASSERT_EQ(write(0, kBarSize - 8, 8, kItems, items.data(), 0), 0);
  EXPECT_EQ(wordAt(kItems - 1), pattern(kItems - 1));
  EXPECT_EQ(wordAt(kItems - 2), ~pattern(kItems - 2));
}

// Holds the watched thread as it is about to let go of the first kernel mutex it took (the ioctl
// mutex of a VISA request), while armed: a block at the boundary between two pieces, the mutex still
// its own. Counts the other threads' takes of that mutex before the watched thread first asks for
// it again. Real-time waits, bounded.
class HoldAtBoundary {
public:
  HoldAtBoundary() {
    kalsim::mutexes::setObserver([this](const nQXKAL150_tMutex* mutex, kalsim::mutexes::Step step) {
      if (nQXKAL100_getThreadHandle() != thread_.load()) {
        std::lock_guard<std::mutex> guard(lock_);
        if (step == kalsim::mutexes::Step::Acquired && mutex == first_) ++takenByOthers_;
        return;
      }
      std::unique_lock<std::mutex> guard(lock_);
      if (step == kalsim::mutexes::Step::Acquired && first_ == nullptr) first_ = mutex;
      if (step == kalsim::mutexes::Step::Acquiring && mutex == first_ && holds_ > 0 && takenBeforeRetake_ < 0) {
        takenBeforeRetake_ = takenByOthers_;
      }
      if (step != kalsim::mutexes::Step::Releasing || mutex != first_ || state_ != State::Armed) return;
      state_ = State::Held;
      ++holds_;
      changed_.notify_all();
      changed_.wait(guard, [&] { return state_ != State::Held; });
    });
  }
  ~HoldAtBoundary() {
    letGo();
    kalsim::mutexes::setObserver(nullptr);
  }
  HoldAtBoundary(const HoldAtBoundary&) = delete;
  HoldAtBoundary& operator=(const HoldAtBoundary&) = delete;

  // On the thread to watch, before its request.
  void watchThisThread() { thread_ = nQXKAL100_getThreadHandle(); }
  // The nth hold (from 1) has begun.
  bool waitUntilHeld(int nth) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return state_ == State::Held && holds_ == nth; });
  }
  // Lets the held thread go on to its next boundary, and holds it there.
  void holdAtTheNext() { set(State::Armed); }
  void letGo() { set(State::LetGo); }
  // How many times other threads took the mutex between the first hold and the watched thread's
  // next request for it; -1 before that request.
  int takenBeforeRetake() {
    std::lock_guard<std::mutex> guard(lock_);
    return takenBeforeRetake_;
  }

private:
  enum class State { Armed, Held, LetGo };
  void set(State state) {
    std::lock_guard<std::mutex> guard(lock_);
    state_ = state;
    changed_.notify_all();
  }

  std::atomic<nQXKAL100_tThread*> thread_{nullptr};
  std::mutex lock_;
  std::condition_variable changed_;
  const nQXKAL150_tMutex* first_ = nullptr;
  State state_ = State::Armed;
  int holds_ = 0;
  int takenByOthers_ = 0;
  int takenBeforeRetake_ = -1;
};

// Address space for a caller's buffer of a whole block, of which only what the driver writes gets
// pages.
class Reserved {
public:
  explicit Reserved(uint64_t bytes)
      : bytes_(bytes), at_(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                                -1, 0)) {}
  ~Reserved() {
    if (at_ != MAP_FAILED) munmap(at_, bytes_);
  }
  Reserved(const Reserved&) = delete;
  Reserved& operator=(const Reserved&) = delete;
  uint64_t* words() const { return at_ != MAP_FAILED ? static_cast<uint64_t*>(at_) : nullptr; }

private:
  uint64_t bytes_;
  void* at_;
};

// A non-incrementing 8-byte read of 1 GiB from one register of BAR 0 holds the device for one piece at
// a time. Held at the boundary after its first piece, the ioctl mutex still its own, it lets another
// client's read that waits for the mutex in before its next piece. Held at the next boundary while a
// reset waits for its reference, it ends there with the code of a transition; the reset goes on. Its
// buffer holds the two pieces it read and nothing after them.
TEST_F(VisaTest, AGibibyteBlockLetsAnotherClientsReadAndAResetIn) {
  constexpr uint64_t kOffset = 0xFF8;
  constexpr uint64_t kItems = (1ull << 30) / 8;
  constexpr uint64_t kPiece = VisaDispatcher::kPieceItems;
  constexpr int32_t kEndedByTransition = -1074097799;
  start();
  ASSERT_EQ(send<Init>(file, {0}), 0);
  // An 8-byte load reaches the BAR's memory under the register blocks.
  const uint64_t word = 0x5EEDF00DC0DE0FF8ull;
  std::memcpy(bar() + kOffset, &word, 8);
  uint64_t first = 0;
  ASSERT_EQ(read(0, kOffset, 8, 1, &first), 0);
  ASSERT_EQ(first, word);
  const Reserved buffer(kItems * 8);
  ASSERT_NE(buffer.words(), nullptr);
  kalsim::user::File other;
  ASSERT_EQ(other.open(qxtest::kInstrumentInterface), 0);

  HoldAtBoundary hold;
  std::atomic<int32_t> blockAnswer{1};
  std::thread block([&] {
    hold.watchThisThread();
    blockAnswer = read(0, kOffset, 8, kItems, buffer.words(), 0);
  });
  ASSERT_TRUE(hold.waitUntilHeld(1));

  std::atomic<nQXKAL100_tThread*> readerThread{nullptr};
  std::atomic<int32_t> readAnswer{1};
  std::atomic<bool> readDone{false};
  uint64_t value = 0;
  std::thread reader([&] {
    readerThread = nQXKAL100_getThreadHandle();
    readAnswer = send<Read>(other, {0, kOffset, 8, 1, kalsim::user::address(&value), 1, 0, 0});
    readDone = true;
  });
  const bool readerWaits = qxtest::eventually(
      [&] { return readerThread.load() != nullptr && kalsim::threads::waitsForMutex(readerThread.load()); });
  EXPECT_TRUE(readerWaits) << "the read does not wait for the ioctl mutex";
  // The block goes on to its next boundary and is held there, the mutex its own again.
  hold.holdAtTheNext();
  const bool readBetween = qxtest::eventually([&] { return readDone.load(); });
  EXPECT_TRUE(readBetween) << "the read did not come in between two pieces";
  if (!readBetween) hold.letGo();
  reader.join();
  EXPECT_EQ(readAnswer.load(), 0);
  EXPECT_EQ(value, word);
  EXPECT_TRUE(hold.waitUntilHeld(2));
  EXPECT_EQ(hold.takenBeforeRetake(), 1) << "the block asked for the mutex again before the read had it";

  std::atomic<int64_t> resetCode{1};
  std::thread resetting([&] {
    nQXAPALS100::tStatus status;
    device->resetDevice(status);
    resetCode = status.getCode();
  });
  EXPECT_TRUE(qxtest::eventually(
      [&] { return device->getIOGate() == nQX9713K000::nQXAPAL000::tDeviceCore::kIOGatePaused; }))
      << "the reset does not drain";
  hold.letGo();
  block.join();
  resetting.join();
  EXPECT_EQ(blockAnswer.load(), kEndedByTransition);
  EXPECT_EQ(resetCode.load(), 0);
  EXPECT_EQ(device->getIOGate(), nQX9713K000::nQXAPAL000::tDeviceCore::kIOGateOpen);
  const uint64_t* items = buffer.words();
  EXPECT_EQ(std::count(items, items + 2 * kPiece, word), static_cast<std::ptrdiff_t>(2 * kPiece));
  EXPECT_EQ(items[2 * kPiece], 0u) << "a piece after the reset";
  other.close();
}

// Another client's last finalize between two pieces of a block unmaps the spaces: the block ends
// there with 0xBFFF003A, its first piece written and nothing after it.
TEST_F(VisaTest, ALastFinalizeBetweenTwoPiecesEndsTheBlock) {
  constexpr uint64_t kPiece = VisaDispatcher::kPieceItems;
  constexpr uint64_t kItems = 3 * kPiece;
  board::BoardConfig config = boardOf(Shape::Default);
  config.pci.bar0Size = 4ull << 20;
  start(config);
  const uint64_t first = (4ull << 20) - kItems * 4;
  ASSERT_FALSE(board->pci().hasRegisterBlock(0, first, kItems * 4));
  kalsim::user::File other;
  ASSERT_EQ(other.open(qxtest::kInstrumentInterface), 0);
  ASSERT_EQ(send<Init>(other, {0}), 0) << "the other client's use is the only one";
  std::vector<uint32_t> items(kItems, 0xA5A5A5A5u);

  HoldAtBoundary hold;
  std::atomic<int32_t> blockAnswer{1};
  std::thread block([&] {
    hold.watchThisThread();
    blockAnswer = write(0, first, 4, kItems, items.data());
  });
  ASSERT_TRUE(hold.waitUntilHeld(1));
  std::atomic<nQXKAL100_tThread*> finalizingThread{nullptr};
  std::atomic<int32_t> finalized{1};
  std::thread finalizing([&] {
    finalizingThread = nQXKAL100_getThreadHandle();
    finalized = send<Final>(other, {0});
  });
  EXPECT_TRUE(qxtest::eventually([&] {
    return finalizingThread.load() != nullptr && kalsim::threads::waitsForMutex(finalizingThread.load());
  }));
  hold.letGo();
  finalizing.join();
  block.join();
  EXPECT_EQ(finalized.load(), 0);
  EXPECT_EQ(blockAnswer.load(), kNotInitialized);
  EXPECT_EQ(device->getVisaDispatcher()->getOpenCount(), 0);
  uint32_t word = 0;
  std::memcpy(&word, bar() + first + (kPiece - 1) * 4, 4);
  EXPECT_EQ(word, 0xA5A5A5A5u);
  std::memcpy(&word, bar() + first + kPiece * 4, 4);
  EXPECT_EQ(word, 0u);
  other.close();
}

// Holds the watched thread as it asks again for the first kernel mutex it took (a VISA request's
// ioctl mutex), after letting it go once: a block between two pieces, the mutex free. Asked to, it
// holds the thread first just after that first take: a request past the gate that owns the mutex and
// has not begun its block. Real-time waits, bounded.
class HoldAtRetake {
public:
  explicit HoldAtRetake(bool atFirstTake = false) : state_(atFirstTake ? State::ArmedFirst : State::Armed) {
    kalsim::mutexes::setObserver([this](const nQXKAL150_tMutex* mutex, kalsim::mutexes::Step step) {
      if (nQXKAL100_getThreadHandle() != thread_.load()) return;
      std::unique_lock<std::mutex> guard(lock_);
      if (step == kalsim::mutexes::Step::Acquired && first_ == nullptr) {
        first_ = mutex;
        if (state_ == State::ArmedFirst) hold(guard, State::HeldFirst);
      }
      if (step == kalsim::mutexes::Step::Releasing && mutex == first_) released_ = true;
      if (step != kalsim::mutexes::Step::Acquiring || mutex != first_ || !released_ || state_ != State::Armed) return;
      hold(guard, State::Held);
    });
  }
  ~HoldAtRetake() {
    set(State::LetGo);
    kalsim::mutexes::setObserver(nullptr);
  }
  HoldAtRetake(const HoldAtRetake&) = delete;
  HoldAtRetake& operator=(const HoldAtRetake&) = delete;

  void watchThisThread() { thread_ = nQXKAL100_getThreadHandle(); }
  bool waitUntilHeldAtFirstTake() { return waitFor(State::HeldFirst); }
  bool waitUntilHeld() { return waitFor(State::Held); }
  // From the first take on to the retake, and held there.
  void holdAtRetake() { set(State::Armed); }
  void letGo() { set(State::LetGo); }

private:
  enum class State { ArmedFirst, HeldFirst, Armed, Held, LetGo };
  void hold(std::unique_lock<std::mutex>& guard, State held) {
    state_ = held;
    changed_.notify_all();
    changed_.wait(guard, [&] { return state_ != held; });
  }
  bool waitFor(State state) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return state_ == state; });
  }
  void set(State state) {
    std::lock_guard<std::mutex> guard(lock_);
    state_ = state;
    changed_.notify_all();
  }

  std::atomic<nQXKAL100_tThread*> thread_{nullptr};
  std::mutex lock_;
  std::condition_variable changed_;
  const nQXKAL150_tMutex* first_ = nullptr;
  bool released_ = false;
  State state_;
};

// A quiesce and its resume that run between two pieces of a block, the ioctl mutex free, move no
// generation and leave the gate open again: the block still ends there with the code of a
// transition, its first piece read and nothing after it. Each quiesce mode, closed and paused; the
// quiesce all between the pieces, or begun before the block (its gate set while the request owned
// the mutex, its work under the mutex between the pieces). The next read is served.
TEST_F(VisaTest, AQuiesceAndItsResumeBetweenTwoPiecesEndTheBlock) {
  constexpr uint64_t kOffset = 0xFF8;
  constexpr uint64_t kPiece = VisaDispatcher::kPieceItems;
  constexpr int32_t kEndedByTransition = -1074097799;
  constexpr auto kOpen = nQX9713K000::nQXAPAL000::tDeviceCore::kIOGateOpen;
  start();
  ASSERT_EQ(send<Init>(file, {0}), 0);
  const uint64_t word = 0x0DDBA11C0FFEE0F8ull;
  std::memcpy(bar() + kOffset, &word, 8);
  const auto transition = [&](uint32_t to, uint32_t mode) {
    nQXAPALS100::tStatus status;
    EXPECT_TRUE(device->transitionTo(nQX9713K000::nQXAPAL000::tEventDescriptor(), to, mode, false, status));
    EXPECT_EQ(status.getCode(), 0);
  };
  for (const bool begunBefore : {false, true}) {
    for (const uint32_t mode : {1u, 2u}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << (begunBefore ? ", begun before the block" : ""));
      std::vector<uint64_t> items(3 * kPiece, 0);
      HoldAtRetake hold(begunBefore);
      std::atomic<int32_t> blockAnswer{1};
      std::thread block([&] {
        hold.watchThisThread();
        blockAnswer = read(0, kOffset, 8, items.size(), items.data(), 0);
      });
      std::thread quiesce;
      if (begunBefore) {
        EXPECT_TRUE(hold.waitUntilHeldAtFirstTake()) << "the request never took the mutex";
        quiesce = std::thread([&] { transition(2, mode); });
        EXPECT_TRUE(qxtest::eventually([&] { return device->getIOGate() != kOpen; })) << "the quiesce never set the gate";
        hold.holdAtRetake();
      }
      const bool held = hold.waitUntilHeld();
      EXPECT_TRUE(held) << "the block never let the mutex go";
      if (held) {
        if (quiesce.joinable()) {
          quiesce.join();
        } else {
          transition(2, mode);
        }
        transition(1, 0);
        EXPECT_EQ(device->getIOGate(), kOpen);
      }
      hold.letGo();
      block.join();
      if (quiesce.joinable()) quiesce.join();
      EXPECT_EQ(blockAnswer.load(), kEndedByTransition);
      EXPECT_EQ(std::count(items.begin(), items.begin() + kPiece, word), static_cast<std::ptrdiff_t>(kPiece));
      EXPECT_EQ(items[kPiece], 0u) << "a piece after the quiesce";
      uint64_t value = 0;
      EXPECT_EQ(read(0, kOffset, 8, 1, &value), 0);
      EXPECT_EQ(value, word);
    }
  }
}

// A port or configuration access that fails part-way ends the transfer with -52008 and leaves the
// caller's buffer as it was.
TEST_F(VisaTest, FailingAccessesLeaveTheBufferUnwritten) {
  start(Shape::Narrow);
  ASSERT_EQ(send<Init>(file, {0}), 0);
  struct Case {
    kalsim::FaultPoint point;
    bool write;
    uint8_t space;
  };
  for (const Case& c : {Case{kalsim::FaultPoint::ConfigAccess, false, 6}, Case{kalsim::FaultPoint::PortAccess, false, 2},
                        Case{kalsim::FaultPoint::PortAccess, true, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.point));
    uint32_t buffer[4];
    std::memset(buffer, 0x5C, sizeof buffer);
    const uint64_t before = kalsim::faults::calls(c.point);
    kalsim::faults::failNth(c.point, 2);
    EXPECT_EQ(c.write ? write(c.space, 0, 4, 4, buffer) : read(c.space, 0, 4, 4, buffer), kKernelFailure);
    EXPECT_EQ(kalsim::faults::calls(c.point) - before, 2u) << "the transfer ends at the failing access";
    for (uint32_t word : buffer) EXPECT_EQ(word, 0x5C5C5C5Cu);
    kalsim::faults::clear(c.point);
  }
}

// Each session counts its own uses: a finalize without one is refused and changes nothing, and a
// closing session gives back what it holds. The last use unmaps the memory spaces.
TEST_F(VisaTest, EachSessionFinalizesOnlyItsOwnUses) {
  start();
  const uint64_t mapped = kalsim::pci::liveKernelMappings();
  VisaDispatcher& visa = *device->getVisaDispatcher();
  kalsim::user::File other;
  ASSERT_EQ(other.open(qxtest::kInstrumentInterface), 0);

  EXPECT_EQ(send<Final>(file, {0}), kNotInitialized) << "none held, none in force";
  EXPECT_EQ(send<Init>(file, {0}), 0);
  EXPECT_EQ(send<Init>(file, {0}), 0);
  EXPECT_EQ(kalsim::pci::liveKernelMappings(), mapped + 1);
  EXPECT_EQ(send<Final>(other, {0}), kNotInitialized) << "the other session holds none";
  EXPECT_EQ(visa.getOpenCount(), 2);
  EXPECT_EQ(send<Final>(file, {0}), 0);
  EXPECT_EQ(kalsim::pci::liveKernelMappings(), mapped + 1) << "one use left";
  EXPECT_EQ(send<Init>(other, {0}), 0);
  EXPECT_EQ(send<Final>(file, {0}), 0);
  EXPECT_EQ(send<Final>(file, {0}), kNotInitialized);
  EXPECT_EQ(visa.getOpenCount(), 1);
  uint32_t version = 0;
  EXPECT_EQ(read(0, 4, 4, 1, &version), 0) << "the other session's use keeps the space mapped";

  EXPECT_EQ(send<Init>(other, {0}), 0);
  other.close();
  EXPECT_EQ(visa.getOpenCount(), 0);
  EXPECT_EQ(kalsim::pci::liveKernelMappings(), mapped);
  EXPECT_EQ(read(0, 4, 4, 1, &version), kNotInitialized);
}

// An initialize or a finalize whose answer is lost leaves the uses as they were: a client that
// never initialized cannot read, and the retry takes or gives back one use, as one unfaulted request.
TEST_F(VisaTest, AUseWhoseAnswerIsLostIsNeitherTakenNorGivenBack) {
  start();
  const uint64_t mapped = kalsim::pci::liveKernelMappings();
  VisaDispatcher& visa = *device->getVisaDispatcher();
  kalsim::user::File other;
  ASSERT_EQ(other.open(qxtest::kInstrumentInterface), 0);
  const auto lose = [](kalsim::user::File& by, auto op) {
    using Op = decltype(op);
    typename Op::Request request{0};
    typename Op::Response response{};
    kalsim::faults::failNth(kalsim::FaultPoint::CopyToCaller, 1);
    const int32_t call = by.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
    kalsim::faults::clearAll();
    return call;
  };
  uint32_t version = 0;
  const auto otherReads = [&] { return send<Read>(other, {0, 4, 4, 1, kalsim::user::address(&version), 1, 0, 0}); };

  EXPECT_NE(lose(file, Init{}), 0);
  EXPECT_EQ(visa.getOpenCount(), 0) << "after a lost initialize";
  EXPECT_EQ(kalsim::pci::liveKernelMappings(), mapped);
  EXPECT_EQ(otherReads(), kNotInitialized) << "a client that never initialized";
  EXPECT_EQ(send<Init>(file, {0}), 0) << "the retry";
  EXPECT_EQ(send<Final>(file, {0}), 0);
  EXPECT_EQ(visa.getOpenCount(), 0) << "one finalize ends the retried use";
  EXPECT_EQ(otherReads(), kNotInitialized);

  EXPECT_EQ(send<Init>(file, {0}), 0);
  EXPECT_NE(lose(file, Final{}), 0);
  EXPECT_EQ(visa.getOpenCount(), 1) << "after a lost finalize";
  EXPECT_EQ(read(0, 4, 4, 1, &version), 0) << "the use is still held";
  EXPECT_EQ(send<Final>(file, {0}), 0) << "the retried finalize";
  EXPECT_EQ(visa.getOpenCount(), 0);
  EXPECT_EQ(kalsim::pci::liveKernelMappings(), mapped);
  other.close();
}

// A mapping that fails leaves nothing mapped and nothing counted.
TEST_F(VisaTest, FailedMappingCountsNothing) {
  start();
  const uint64_t mapped = kalsim::pci::liveKernelMappings();
  kalsim::faults::failNth(kalsim::FaultPoint::PhysicalMapping, 1);
  EXPECT_EQ(send<Init>(file, {0}), -52000);
  EXPECT_EQ(device->getVisaDispatcher()->getOpenCount(), 0);
  EXPECT_EQ(kalsim::pci::liveKernelMappings(), mapped);
  EXPECT_EQ(send<Final>(file, {0}), kNotInitialized);
  EXPECT_EQ(send<Init>(file, {0}), 0);
}

// The caller's error comes back with nothing taken; no readiness and no generation are checked,
// and a short request is refused in the call status.
TEST_F(VisaTest, ServedInEveryDeviceState) {
  board::BoardConfig config = boardOf(Shape::Default);
  config.start.basecardStrap = 2; // a basecard this driver does not know: the basecard stage fails
  ASSERT_EQ(add(config), 0);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(file.open(qxtest::kInstrumentInterface), 0);
  EXPECT_NE(device->getBasecardStatus().getCode(), 0) << "the basecard stage failed";
  EXPECT_EQ(send<Init>(file, {-1}), -1);
  EXPECT_EQ(device->getVisaDispatcher()->getOpenCount(), 0);
  EXPECT_EQ(device->getIoctlMutex().getOwner(), nullptr);
  std::thread other([this] {
    kalsim::user::File second;
    ASSERT_EQ(second.open(qxtest::kInstrumentInterface), 0);
    ops::rfplat_getModuleRev::Response revision;
    EXPECT_EQ(send<ops::rfplat_getModuleRev>(second, {0, 0}, revision), 0) << "served after the refused one";
    EXPECT_EQ(send<Info>(second, {0, 0}), kNotInitialized);
  });
  other.join();
  nQX9713K000::DeviceReadinessProbe::advanceGeneration(*device);
  EXPECT_EQ(send<Init>(file, {0}), 0) << "a session of an older generation";
  uint32_t version = 0;
  EXPECT_EQ(read(0, 4, 4, 1, &version), 0);

  Read::Request request{0, 4, 4, 1, kalsim::user::address(&version), 1, 0, 0};
  Read::Response response{};
  std::memset(&response, 0x5C, sizeof response);
  EXPECT_EQ(file.request(Read::kCode, &request, 47, &response, sizeof response), -51009) << "-52005";
  EXPECT_EQ(response.status, 0x5C5C5C5C);
}

// VISA requests on two sessions' threads while the device is quiesced, stopped and started again,
// round after round: every request ends, served or refused while the device takes no operations
// (-52022), and the uses the sessions still hold are given back when they close.
TEST_F(VisaTest, RequestsAcrossStopAndStart) {
  start();
  const uint64_t mapped = kalsim::pci::liveKernelMappings();
  constexpr int32_t kNotAccepting = -52022;
  std::atomic<bool> done{false};
  std::atomic<int> unexpected{0};
  std::atomic<int> served{0};
  const auto expected = [&](int32_t status, std::initializer_list<int32_t> allowed) {
    for (int32_t code : allowed) {
      if (status == code) return;
    }
    ++unexpected;
  };
  kalsim::user::File files[2];
  for (kalsim::user::File& own : files) ASSERT_EQ(own.open(qxtest::kInstrumentInterface), 0);
  // A refused session steps back briefly before it tries again, as a caller would: two threads
  // retrying without a pause would take the processor from the transitions' own waits for as long
  // as the device is closed (minutes where the test shares one processor).
  const auto worker = [&](kalsim::user::File& own) {
    uint32_t word = 0;
    while (!done.load()) {
      const int32_t opened = send<Init>(own, {0});
      expected(opened, {0, kNotAccepting});
      const int32_t status = send<Read>(own, {0, 4, 4, 1, kalsim::user::address(&word), 1, 0, 0});
      expected(status, {0, kNotAccepting, kNotInitialized});
      if (status == 0) ++served;
      const int32_t finished = send<Final>(own, {0});
      expected(finished, {0, kNotAccepting, kNotInitialized});
      if (opened == kNotAccepting || status == kNotAccepting || finished == kNotAccepting) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
  };
  std::thread first(worker, std::ref(files[0]));
  std::thread second(worker, std::ref(files[1]));
  for (int round = 0; round < 10; ++round) {
    nQXAPALS100::tStatus status;
    ASSERT_TRUE(device->transitionTo(nQX9713K000::nQXAPAL000::tEventDescriptor(), 2, 1, false, status));
    ASSERT_TRUE(device->transitionTo(nQX9713K000::nQXAPAL000::tEventDescriptor(), 0, 1, false, status));
    ASSERT_TRUE(device->transitionTo(nQX9713K000::nQXAPAL000::tEventDescriptor(), 1, 0, false, status));
  }
  while (served.load() < 10 && unexpected.load() == 0) std::this_thread::yield();
  done = true;
  first.join();
  second.join();
  EXPECT_EQ(unexpected.load(), 0);
  for (kalsim::user::File& own : files) own.close();
  EXPECT_EQ(device->getVisaDispatcher()->getOpenCount(), 0);
  EXPECT_EQ(kalsim::pci::liveKernelMappings(), mapped);
}

} // namespace
