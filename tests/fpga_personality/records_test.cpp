// The configure-personality request read into the kernel: headers and FIFO lists of every length
// that matters, the bitfile's locked pages, and the refusals; the records' completeness and their
// refused serialisation.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "fpga_interface/personality/configure_personality.h"
#include "kalsim/dma.h"
#include "kalsim/kalsim.h"
#include "platform/status/status_codes.h"
#include "support/platform_fixture.h"

namespace {

using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tStatus;
using qxvyr::CommonRegisterSet;
using qxvyr::ConfigurePersonalityCommonDeserializer;
using qxvyr::FifoInfo;
namespace codes = nQX9713K000::nQXAPAL000;

// Checks how a configure-personality request is read from raw user-style buffers. The helpers
// build the header and FIFO list as byte vectors, and each test passes their addresses and sizes
// to the deserializer, whose constructor does the reading and reports through the status argument.
// What was read is then checked through the getters, including what remains after a refusal. The
// last two tests work on the record types directly, with no request behind them.
void put32(std::vector<uint8_t>& bytes, uint32_t value) {
  // Low byte first: 0x2010 is stored as 10 20 00 00.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The 48-byte header: five register offsets, the carried word, open flags, refusal code, signature.
std::vector<uint8_t> header() {
  std::vector<uint8_t> bytes;
  // Twelve words at byte offsets 0 to 44. The fourth, 0x2010, sits at 12, the refusal code at 28
  // (-77 travels as 0xFFFFFFB3) and the signature at 32. The truncated sizes in HeaderSizes depend
  // on these offsets.
  for (uint32_t word : {0x100u, 0x104u, 0x2000u, 0x2010u, 0x3000u, 0xAAAA5555u, 0x2000000u,
                        static_cast<uint32_t>(-77), 0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u}) {
    put32(bytes, word);
  }
  return bytes;
}

// One 37-byte FIFO description.
std::vector<uint8_t> record(uint8_t resourceKind, uint8_t fifoKind, uint32_t number) {
  // The fields are packed without padding: 3 single bytes, two words, a flag, four words, a flag
  // and two words make 3 + 8 + 1 + 16 + 1 + 8 = 37. Several words therefore start at odd offsets,
  // the first at 3.
  std::vector<uint8_t> bytes = {resourceKind, fifoKind, 0x07};
  put32(bytes, 0xA0A0A0A0);   // element type word A
  put32(bytes, 0xB0B0B0B0);   // word B
  bytes.push_back(0x01);      // type flag
  put32(bytes, 0x5555);       // resource word
  put32(bytes, number);       // FIFO number
  // Derived from the number so that records can be told apart: FIFO 1 gets 0x1010.
  put32(bytes, 0x1000 + 16 * number); // register offset
  put32(bytes, 4096);         // capacity
  bytes.push_back(1);         // DMA flag
  put32(bytes, 0xFFFFFFFFu);  // sink window offset
  put32(bytes, 0);            // sink window size
  return bytes;
}

// The result is a bare number that keeps nothing alive: the vector must neither grow nor be
// destroyed while a request may still read from it.
uint64_t address(const std::vector<uint8_t>& bytes) { return reinterpret_cast<uint64_t>(bytes.data()); }

class RecordsTest : public qxtest::PlatformTest {
protected:
  // Built anew for each test, since gtest creates a fresh fixture object every time.
  tEventDescriptor descriptor;
};

TEST_F(RecordsTest, AWholeHeaderFillsTheRegisterSetAndTheFields) {
  const std::vector<uint8_t> bytes = header();
  tStatus status;
  // The arguments after the descriptor are three address and size pairs (header, FIFO list,
  // bitfile), the status, and whether a bitfile is required.
  ConfigurePersonalityCommonDeserializer request(descriptor, address(bytes), 48, 0, 0, 0, 0, status, false);
  ASSERT_TRUE(status.isClean());
  const uint32_t words[] = {0x100, 0x104, 0x2000, 0x2010, 0x3000};
  // The cast ties the enumerators 0 to 4 to the order of the header's first five words; reordering
  // either one fails here.
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(request.get(static_cast<CommonRegisterSet::Word>(i)), words[i]);
  EXPECT_EQ(request.getHeaderWord20(), 0xAAAA5555u);
  EXPECT_EQ(request.getOpenFlags(), 0x2000000u);
  EXPECT_EQ(request.getRefusalCode(), -77);
  ASSERT_EQ(request.getSignature().size(), 4u);
  EXPECT_EQ(request.getSignature()[3], 0x44444444u);
  EXPECT_TRUE(request.getFifos().empty());
  EXPECT_TRUE(request.getBitfile().isEmpty());
}

// Headers cut short lose their last fields with -52003; a size past 48 reads only the 48 bytes
// (the buffer here is exactly 48 bytes long: a larger copy would read beyond it).
TEST_F(RecordsTest, HeaderSizes) {
  // A field that is cut is dropped whole. Size 14 ends after bytes 10 20 of the signature
  // register, so a partial copy would still show 0x2010, but 0 is expected. Size 30 likewise ends
  // inside the refusal code at 28 to 31, while size 44 loses just the last signature word.
  const struct {
    uint32_t size;
    int64_t code;
    uint32_t signatureWord3;
    int32_t refusal;
    uint32_t signatureRegister;
  } cases[] = {
      {48, 0, 0x44444444u, -77, 0x2010},
      {4096, 0, 0x44444444u, -77, 0x2010},
      {44, codes::kStatusMalformed, 0, -77, 0x2010},
      {30, codes::kStatusMalformed, 0, 0, 0x2010},
      {14, codes::kStatusMalformed, 0, 0, 0},
      {0, codes::kStatusMalformed, 0, 0, 0},
  };
  const std::vector<uint8_t> bytes = header();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    tStatus status;
    ConfigurePersonalityCommonDeserializer request(descriptor, address(bytes), c.size, 0, 0, 0, 0, status, false);
    EXPECT_EQ(status.getCode(), c.code);
    // The signature keeps its four words even when the header is too short to fill them.
    ASSERT_EQ(request.getSignature().size(), 4u);
    EXPECT_EQ(request.getSignature()[3], c.signatureWord3);
    EXPECT_EQ(request.getRefusalCode(), c.refusal);
    EXPECT_EQ(request.get(CommonRegisterSet::kSignatureRegister), c.signatureRegister);
  }
}

TEST_F(RecordsTest, FifoLists) {
  std::vector<uint8_t> two = record(1, 0, 0);
  const std::vector<uint8_t> second = record(1, 3, 1);
  two.insert(two.end(), second.begin(), second.end());
  // 2 * 37 + 1 = 75 bytes: the extra byte begins a third record that cannot be completed. The two
  // whole records are kept although the status reports an error.
  std::vector<uint8_t> twoAndAByte = two;
  twoAndAByte.push_back(1);
  // The good record comes first, to show that a refused record ends the list without discarding
  // those before it.
  std::vector<uint8_t> wrongKind = record(1, 0, 0);
  const std::vector<uint8_t> notFifo = record(2, 0, 1);
  wrongKind.insert(wrongKind.end(), notFifo.begin(), notFifo.end());
  const struct {
    const char* name;
    const std::vector<uint8_t>* list;
    int64_t code;
    size_t records;
  } cases[] = {
      {"74 bytes: two records", &two, 0, 2},
      {"75 bytes: the third is cut short", &twoAndAByte, codes::kStatusMalformed, 2},
      {"resource kind 2", &wrongKind, codes::kStatusInvalidParameter, 1},
  };
  const std::vector<uint8_t> bytes = header();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tStatus status;
    ConfigurePersonalityCommonDeserializer request(descriptor, address(bytes), 48, address(*c.list),
                                                   static_cast<uint32_t>(c.list->size()), 0, 0, status, false);
    EXPECT_EQ(status.getCode(), c.code);
    ASSERT_EQ(request.getFifos().size(), c.records);
  }
  tStatus status;
  ConfigurePersonalityCommonDeserializer request(descriptor, address(bytes), 48, address(two), 74, 0, 0, status, false);
  // The second record is inspected because its kind and number are not 0, so a wrong stride or an
  // unfilled field would show.
  const FifoInfo& out = request.getFifos()[1];
  EXPECT_EQ(out.getFifoKind(), 3u);
  EXPECT_EQ(out.getFifoNumber(), 1u);
  EXPECT_EQ(out.getRegisterOffset(), 0x1010u);
  EXPECT_EQ(out.getCapacity(), 4096u);
  EXPECT_TRUE(out.isDma());
  EXPECT_EQ(out.getSinkWindowOffset(), 0xFFFFFFFFu);
  EXPECT_EQ(out.getDescriptor().type.wordB, 0xB0B0B0B0u);
  EXPECT_EQ(out.getDescriptor().resourceWord, 0x5555u);
}

// The list's size is checked before anything is copied: the address here points at nothing.
TEST_F(RecordsTest, AListLongerThanTheLargestBridgeIsRefusedUncopied) {
  const std::vector<uint8_t> bytes = header();
  tStatus status;
  // One byte more than 32768 records of 37 bytes, 1212417 in all.
  ConfigurePersonalityCommonDeserializer request(descriptor, address(bytes), 48, 0x10, 37u * 32768 + 1, 0, 0, status,
                                                 false);
  EXPECT_EQ(status.getCode(), codes::kStatusInvalidParameter);
  EXPECT_TRUE(request.getFifos().empty());
}

TEST_F(RecordsTest, TheBitfileIsLockedFromItsPageWithItsOffset) {
  std::vector<uint8_t> bitfile(3 * 4096);
  // Starting 5 bytes into the buffer keeps the bitfile off a page boundary, and 5 + 8202 bytes
  // still fit in the 12288 allocated.
  const uint64_t start = address(bitfile) + 5;
  const uint64_t offset = start % 4096;
  const uint32_t size = 2 * 4096 + 10;
  const std::vector<uint8_t> bytes = header();
  {
    // The inner scope destroys the request before the page lists are counted again below.
    tStatus status;
    ConfigurePersonalityCommonDeserializer request(descriptor, address(bytes), 48, 0, 0, start, size, status, true);
    ASSERT_TRUE(status.isClean());
    EXPECT_EQ(request.getBitfile().getSize(), size);
    EXPECT_EQ(request.getBitfile().getOffset(), offset);
    // Rounds up to whole pages. With an offset of 21, (4096 + 8202 + 21 - 1) / 4096 gives 3; an
    // offset of 4087 or more would touch a fourth page, so the count is computed, not fixed.
    EXPECT_EQ(kalsim::dma::pageCount(request.getBitfile().getHandle()), (4096 + size + offset - 1) / 4096);
    EXPECT_EQ(kalsim::dma::livePageLists(), 1u);
  }
  EXPECT_EQ(kalsim::dma::livePageLists(), 0u); // unlocked with the request

  // A size of 0 is what makes a bitfile missing, even with a valid address. In the range case
  // 0xFFFFFFFFFFFFF000 + 0x2000 wraps round to 0x1000.
  const struct {
    const char* name;
    uint64_t address;
    uint32_t size;
    bool required;
    bool fault;
    int64_t code;
  } cases[] = {
      {"required and missing", start, 0, true, false, codes::kStatusMalformed},
      {"pages cannot be locked", start, size, true, true, codes::kStatusPageLockFailed},
      {"range past the end of the address space", 0xFFFFFFFFFFFFF000ull, 0x2000, true, false,
       codes::kStatusInvalidParameter},
      {"not required and missing", start, 0, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Armed just before the constructor, so the first page lock it attempts is the one that fails.
    if (c.fault) kalsim::faults::failNth(kalsim::FaultPoint::UserPages, 1);
    tStatus status;
    ConfigurePersonalityCommonDeserializer request(descriptor, address(bytes), 48, 0, 0, c.address, c.size, status,
                                                   c.required);
    EXPECT_EQ(status.getCode(), c.code);
    EXPECT_TRUE(request.getBitfile().isEmpty());
  }
  // A missing bitfile stops before the header is read.
  tStatus status;
  ConfigurePersonalityCommonDeserializer missing(descriptor, address(bytes), 48, 0, 0, 0, 0, status, true);
  // All ones is the value of a register offset that was never read. A header of size 0 gives 0
  // instead, as HeaderSizes shows, so this tells the two paths apart.
  EXPECT_EQ(missing.get(CommonRegisterSet::kControlRegister), 0xFFFFFFFFu);
  EXPECT_EQ(missing.getOpenFlags(), 0u);
}

TEST_F(RecordsTest, CompletenessNeedsTheRegisterOffsetAndForASinkItsWindow) {
  FifoInfo sink;
  // Kind 2 makes this record a sink; the default kind used further down needs no window.
  sink.descriptor().fifoKind = 2;
  sink.setRegisterOffset(0x1000);
  EXPECT_FALSE(sink.isComplete());
  sink.setSinkWindowOffset(0x8000);
  EXPECT_TRUE(sink.isComplete());

  FifoInfo dma;
  EXPECT_FALSE(dma.isComplete());
  dma.setRegisterOffset(0x1000);
  EXPECT_TRUE(dma.isComplete());
  EXPECT_FALSE(dma.hasSinkWindow());
  // The size alone decides whether there is a window: no window offset has been set on this
  // record.
  dma.setSinkWindowSize(0x100);
  EXPECT_TRUE(dma.hasSinkWindow());
}

TEST_F(RecordsTest, NoRecordIsSerialised) {
  CommonRegisterSet registers;
  qxvyr::Type type;
  qxvyr::ResourceDescriptor resource;
  qxvyr::FifoDescriptor fifo;
  FifoInfo info;
  // A generic lambda, so that each call uses the serialize of the object's own type.
  const auto check = [](auto& object) {
    uint8_t buffer[64];
    // The fill pattern exposes any write, even one that merely clears the buffer. At 64 bytes the
    // buffer is larger than a 37-byte FIFO record.
    std::memset(buffer, 0xA5, sizeof buffer);
    tStatus status;
    object.serialize(buffer, sizeof buffer, status);
    EXPECT_EQ(status.getCode(), -63193);
    for (uint8_t byte : buffer) EXPECT_EQ(byte, 0xA5);
  };
  check(registers);
  check(type);
  check(resource);
  check(fifo);
  check(info);
}

} // namespace
