// The configure-personality request read into the kernel: the header (register set, open flags,
// refusal code, expected signature), the FIFO description list and the bitfile's locked pages.
//
// Header (little-endian, no alignment; bytes past 48 are ignored):
//   0..19  the five register set words      24 open flags
//   20     a word carried, not used          28 refusal code (i32)
//   32..47 the expected signature, four words
// FIFO description record (37 bytes):
//   0 resource kind (1)   1 FIFO kind   2 element type byte   3 word A   7 word B   11 type flag
//   12 resource word   16 FIFO number   20 register offset   24 capacity   28 DMA flag
//   29 sink window offset   33 sink window size
#pragma once

#include <stdint.h>

#include "fpga_interface/personality/personality_records.h"
#include "platform/containers/vector.h"
#include "platform/device/event_descriptor.h"
#include "platform/dma/page_list.h"
#include "platform/status/status.h"

namespace qxvyr {

using Signature = qxhtl::FixedVector<uint32_t, 4>;

// Open flags of the header.
inline constexpr uint32_t kOpenUseRunningFpga = 0x2000000;   // no signature check, download or FIFO set-up
inline constexpr uint32_t kOpenAlwaysDownload = 0x20000000;

class ConfigurePersonalityCommonDeserializer : public CommonRegisterSet {
public:
  // Header bytes read; the most FIFO list bytes accepted (a description per channel of the largest
  // bridge).
  static constexpr uint32_t kHeaderBytes = 48;
  static constexpr uint64_t kMostFifoListBytes = uint64_t(FifoInfo::kRecordSize) * 32768;

  // Reads everything at once; a failure leaves the later fields 0 and the list as far as whole
  // records were read. -52003 for a missing bitfile (when required) or a field past its buffer,
  // -52005 for a record whose resource kind is not 1 or a list above the limit, -52000 when a copy
  // cannot be allocated, -52001 when the bitfile's pages cannot be locked.
  ConfigurePersonalityCommonDeserializer(const nQX9713K000::nQXAPAL000::tEventDescriptor& descriptor,
                                         uint64_t headerAddress, uint32_t headerSize, uint64_t fifoListAddress,
                                         uint32_t fifoListSize, uint64_t bitfileAddress, uint32_t bitfileSize,
                                         nQXAPALS100::tStatus& status, bool bitfileRequired);
  // Unlocks the bitfile's pages.
  ~ConfigurePersonalityCommonDeserializer() override;
  ConfigurePersonalityCommonDeserializer(const ConfigurePersonalityCommonDeserializer&) = delete;
  ConfigurePersonalityCommonDeserializer& operator=(const ConfigurePersonalityCommonDeserializer&) = delete;

  uint32_t getHeaderWord20() const { return headerWord20_; }
  uint32_t getOpenFlags() const { return openFlags_; }
  int32_t getRefusalCode() const { return refusalCode_; }
  const Signature& getSignature() const { return signature_; }
  const FifoInfoList& getFifos() const { return fifos_; }
  // The bitfile's pages: size is the bitfile's byte count, offset its place in the first page.
  const nQX9713K000::nQXAPAL000::tPageList& getBitfile() const { return bitfile_; }

  void releaseBitfile();
  void releaseFifos();

private:
  void readHeader(const nQX9713K000::nQXAPAL000::tEventDescriptor& descriptor, uint64_t address, uint32_t size,
                  nQXAPALS100::tStatus& status);
  void readFifos(const nQX9713K000::nQXAPAL000::tEventDescriptor& descriptor, uint64_t address, uint32_t size,
                 nQXAPALS100::tStatus& status);
  void lockBitfile(uint64_t address, uint32_t size, nQXAPALS100::tStatus& status);

  uint32_t headerWord20_ = 0;
  uint32_t openFlags_ = 0;
  int32_t refusalCode_ = 0;
  Signature signature_;
  FifoInfoList fifos_;
  nQX9713K000::nQXAPAL000::tPageList bitfile_;
};

} // namespace qxvyr
