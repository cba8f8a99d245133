// The simulated engine end to end: bytes written into a host-to-target FIFO come back byte-exact
// from its target-to-host loopback partner, in chunks that are no page multiples, over buffers
// whose rings wrap many times. A writer thread and the test's own thread each block in their
// acquires until the board interrupt reports progress.
#include <algorithm>
#include <atomic>
#include <random>
#include <vector>

#include "dma_fixture.h"
#include "sync/helpers.h"

namespace dmatest {
namespace {

using synctest::DriverThread;

constexpr uint32_t kLoopbackForever = 0xFFFFFFFFu;

// The stream's bytes: a prime-length random table repeated, so that no power-of-two offset lines up.
class Stream {
public:
  static constexpr size_t kPeriod = 1048573;
  Stream() : table_(kPeriod) {
    std::mt19937 random(9713);
    for (uint8_t& byte : table_) byte = static_cast<uint8_t>(random());
  }
  // Calls piece(pointer into the table, length) for count bytes from stream offset on.
  template <typename Piece>
  void walk(uint64_t offset, uint64_t count, Piece piece) const {
    while (count > 0) {
      const uint64_t at = offset % kPeriod;
      const uint64_t length = std::min<uint64_t>(count, kPeriod - at);
      piece(table_.data() + at, length);
      offset += length;
      count -= length;
    }
  }

private:
  std::vector<uint8_t> table_;
};

// Calls piece(stream offset, ring place, stream bytes, length) over count bytes from the cumulative
// offset on, for a ring of size bytes.
template <typename Piece>
void ringPieces(const Stream& stream, uint64_t offset, uint64_t count, uint64_t size, Piece piece) {
  while (count > 0) {
    const uint64_t place = offset % size;
    const uint64_t length = std::min(count, size - place);
    uint64_t done = 0;
    stream.walk(offset, length, [&](const uint8_t* bytes, uint64_t n) {
      piece(place + done, bytes, n);
      done += n;
    });
    offset += length;
    count -= length;
  }
}

struct Result {
  uint64_t written = 0, read = 0, chunks = 0, mismatched = 0;
};

class LoopbackTest : public FpgaDmaTest {
protected:
  void SetUp() override {
    FpgaDmaTest::SetUp();
    start();
  }

  // Moves total bytes through the pair with the given buffers and chunk sizes.
  Result run(uint64_t total, uint64_t inSize, uint64_t outSize, const std::vector<uint64_t>& chunks) {
    for (uint64_t chunk : chunks) EXPECT_LE(chunk, std::min(inSize, outSize)); // a chunk fits either ring
    LockedBuffer in(inSize, 100), out(outSize, 3000);
    BoardFifoVexl* writer = createFifo(kLoopIn, kLoopInBase, BoardFifoVexl::kHostToTarget);
    BoardFifoVexl* reader = createFifo(kLoopOut, kLoopOutBase, BoardFifoVexl::kTargetToHost);
    tStatus status;
    writer->setBuffer(&in.pages(), status);
    reader->setBuffer(&out.pages(), status);
    reader->start(status);
    writer->start(status);
    EXPECT_TRUE(status.isClean()) << status.getCode();

    Result result;
    std::atomic<uint64_t> written{0};
    tStatus writerStatus;
    DriverThread producer([&] {
      uint64_t at = 0;
      for (size_t k = 0; at < total && writerStatus.isClean(); ++k) {
        const uint64_t n = std::min(chunks[k % chunks.size()], total - at);
        bool timedOut = false;
        writer->acquire(at + n, kLoopbackForever, timedOut, writerStatus);
        ringPieces(stream_, at, n, inSize, [&](uint64_t place, const uint8_t* bytes, uint64_t length) {
          std::memcpy(in.data() + place, bytes, length);
        });
        writer->release(n, writerStatus);
        at += n;
        written = at;
      }
      if (writerStatus.isFatal()) reader->abortWaits(-50405); // the reader would wait for ever
    });

    uint64_t at = 0;
    for (size_t k = 0; at < total && status.isClean(); ++k) {
      const uint64_t n = std::min(chunks[(k + 3) % chunks.size()], total - at);
      bool timedOut = false;
      const uint64_t available = reader->acquire(at + n, kLoopbackForever, timedOut, status);
      EXPECT_GE(available, at + n);
      ringPieces(stream_, at, n, outSize, [&](uint64_t place, const uint8_t* bytes, uint64_t length) {
        if (std::memcmp(out.data() + place, bytes, length) != 0) ++result.mismatched;
      });
      reader->release(n, status);
      at += n;
      ++result.chunks;
    }
    if (status.isFatal()) writer->abortWaits(-50405); // the writer would wait for ever
    producer.join();
    EXPECT_TRUE(status.isClean()) << status.getCode();
    EXPECT_TRUE(writerStatus.isClean()) << writerStatus.getCode();
    result.written = written;
    result.read = at;
    writer->stop(status);
    reader->stop(status);
    EXPECT_TRUE(status.isClean()) << status.getCode();
    return result;
  }

  Stream stream_;
};

// 64 MiB through 4 MiB rings (each wraps 16 times) in chunks that are no page multiples.
TEST_F(LoopbackTest, SixtyFourMebibytesComeBackByteExact) {
  constexpr uint64_t kTotal = 64ull << 20;
  const Result result = run(kTotal, (4u << 20) + 100, (4u << 20) - 3, {262144 + 13, 100003, 3 * 4096 + 1, 65536 - 7});
  EXPECT_EQ(result.written, kTotal);
  EXPECT_EQ(result.read, kTotal);
  EXPECT_EQ(result.mismatched, 0u);
  EXPECT_EQ(engine().channel(kLoopIn).position, kTotal);
  EXPECT_EQ(engine().channel(kLoopOut).position, kTotal);
}

// Small rings and chunks of more than half a ring: nearly every chunk wraps one.
TEST_F(LoopbackTest, ChunksLargerThanHalfTheRingWrapEveryTime) {
  const Result result = run(3 << 20, 3 * 4096 + 17, 5 * 4096 - 9, {3 * 4096 + 5, 4096 * 2 - 1, 10007});
  EXPECT_EQ(result.read, 3u << 20);
  EXPECT_EQ(result.mismatched, 0u);
}

} // namespace
} // namespace dmatest
