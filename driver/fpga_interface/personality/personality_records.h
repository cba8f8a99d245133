// What a personality brings with it: the register set (five offsets in the FPGA register window)
// and one FIFO description per DMA FIFO or peer-to-peer endpoint. The driver only reads these
// records; every serialize refuses with -63193 and writes nothing.
#pragma once

#include <stdint.h>

#include "platform/containers/vector.h"
#include "platform/status/status.h"

namespace qxvyr {

inline constexpr uint32_t kNotPresent = 0xFFFFFFFFu;

class CommonRegisterSet {
public:
  enum Word : uint32_t {
    kControlRegister = 0,
    kResetRegister = 1,
    kIrqRegisterBlock = 2,
    kSignatureRegister = 3,
    kHostMemoryBufferBlock = 4,
    kWordCount = 5
  };

  CommonRegisterSet() { clear(); }
  virtual ~CommonRegisterSet() {}
  virtual void serialize(uint8_t* destination, uint32_t size, nQXAPALS100::tStatus& status) const;

  void clear() {
    for (uint32_t& word : words_) word = kNotPresent;
  }
  uint32_t get(Word word) const { return words_[word]; }
  void set(Word word, uint32_t value) { words_[word] = value; }

protected:
  uint32_t words_[kWordCount];
};

class Type {
public:
  virtual ~Type() {}
  virtual void serialize(uint8_t* destination, uint32_t size, nQXAPALS100::tStatus& status) const;

  uint8_t elementByte = 0;
  uint32_t wordA = 0;
  uint32_t wordB = 0;
  uint8_t flag = 0;
};

class ResourceDescriptor {
public:
  // Resource kinds and FIFO kinds.
  static constexpr uint8_t kResourceFifo = 1;
  enum FifoKind : uint8_t { kTargetToHost = 0, kHostToTarget = 1, kPeerSink = 2, kPeerSource = 3 };

  virtual ~ResourceDescriptor() {}
  virtual void serialize(uint8_t* destination, uint32_t size, nQXAPALS100::tStatus& status) const;

  uint8_t resourceKind = 0;
  uint8_t fifoKind = 0;
  Type type;
  uint32_t resourceWord = 0;
};

class FifoDescriptor : public ResourceDescriptor {
public:
  uint32_t fifoNumber = 0;
  uint32_t registerOffset = kNotPresent;
  uint32_t capacity = 0;
  uint8_t dmaFlag = 0;
};

class FifoInfo {
public:
  // Bytes of one serialised description.
  static constexpr uint32_t kRecordSize = 37;

  virtual ~FifoInfo() {}
  virtual void serialize(uint8_t* destination, uint32_t size, nQXAPALS100::tStatus& status) const;

  const FifoDescriptor& getDescriptor() const { return descriptor_; }
  FifoDescriptor& descriptor() { return descriptor_; }
  uint8_t getFifoKind() const { return descriptor_.fifoKind; }
  uint32_t getFifoNumber() const { return descriptor_.fifoNumber; }
  uint32_t getRegisterOffset() const { return descriptor_.registerOffset; }
  void setRegisterOffset(uint32_t offset) { descriptor_.registerOffset = offset; }
  uint32_t getCapacity() const { return descriptor_.capacity; }
  bool isDma() const { return descriptor_.dmaFlag != 0; }
  uint32_t getSinkWindowOffset() const { return sinkWindowOffset_; }
  void setSinkWindowOffset(uint32_t offset) { sinkWindowOffset_ = offset; }
  uint32_t getSinkWindowSize() const { return sinkWindowSize_; }
  void setSinkWindowSize(uint32_t size) { sinkWindowSize_ = size; }
  bool hasSinkWindow() const { return sinkWindowSize_ != 0; }
  // The register offset is set, and for a peer-to-peer sink the sink window offset too.
  bool isComplete() const {
    if (descriptor_.registerOffset == kNotPresent) return false;
    return descriptor_.fifoKind != ResourceDescriptor::kPeerSink || sinkWindowOffset_ != kNotPresent;
  }

private:
  FifoDescriptor descriptor_;
  uint32_t sinkWindowOffset_ = kNotPresent;
  uint32_t sinkWindowSize_ = 0;
};

using FifoInfoList = qxhtl::Vector<FifoInfo>;

} // namespace qxvyr
