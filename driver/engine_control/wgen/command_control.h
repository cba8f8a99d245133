// The waveform-generation engine's control (element 101 under the generation engine). It speaks to
// the engine in instructions at offsets of the element's context: single reads and writes, and
// batches of writes for the settings and for a download. Settings are deployed (kept) and written
// by a commit only when they changed since the last one.
//
// Callers serialise every use (the requests run under the device's ioctl mutex).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/containers/vector.h"
#include "register_access/ifw/context.h"
#include "register_access/listmode/list_listeners.h"

namespace qxwgen {

using tStatus = nQXAPALS100::tStatus;

inline constexpr uint16_t kElementUID = 101;
inline constexpr uint16_t kDriverVersion = 8;
inline constexpr uint16_t kOldestElementVersion = 2;
inline constexpr uint32_t kTimeoutMs = 1000;

inline constexpr int64_t kStatusWrongElement = -1074101587;
inline constexpr int64_t kStatusElementTooOld = -1074101621;
inline constexpr int64_t kStatusDriverTooOld = -1074101622;
inline constexpr int64_t kStatusBadTraits = -1074097783;
inline constexpr char kSourceFile[] = "deps/qxwgen_regMap/includes/qxwgen/commandControl/CommandControl";

// The engine's offsets.
enum Offset : uint64_t {
  kCommand = 7,
  kState = 8,
  kDescriptorFlags = 9,
  kDescriptorAddress = 10,
  kDescriptorLength = 11,
  kSettings12 = 12,
  kSettings13 = 13,
  kSettings14 = 14,
  kFirstWordMask = 15,
  kLastWordMask = 16,
  kStreamingPointer = 23,
  kStreamingPointerStrobe = 24,
  kStreamingSpace = 25,
  kArbiterPrepareLow = 28,
  kArbiterPrepareHigh = 29,
  kPriorityArbiter = 30,
  kDescriptorLast = 31,
  kWriteRequestQueue = 32,
};

// Strobes of the command offset.
enum Command : uint64_t {
  kCommandReset = 1,
  kCommandInitiate = 2,
  kCommandAbort = 4,
  kCommandStartDownload = 8,
  kCommandResetWriteInterface = 16,
  kCommandMasksFollow = 32,
};

// What the engine reports of itself, as the client receives it. Padding is zero.
struct Traits {
  uint8_t offset17;             // bits 0-7 of offset 17
  uint8_t offset0;              // bits 0-7 of offset 0
  uint16_t dataWordWidth;       // bits 0-15 of offset 2: the data word's width in bits
  uint8_t padding0[4];
  uint64_t offset3;
  uint32_t offset4;             // bits 0-31
  uint16_t offset5;             // bits 0-15
  uint8_t offset1;              // bits 0-7, never 0
  uint8_t padding1;
  uint32_t offset27;            // 32 when the engine reads 0
  uint32_t offset3PerDataWord;  // offset3 / ((dataWordWidth + 8) >> 3)
  uint32_t widthPerOffset1;     // dataWordWidth / offset1
  uint32_t offset0Word;         // offset0 again, 32 bits wide
  uint32_t one;                 // 1
  uint8_t atLeastVersion3;
  uint8_t atLeastVersion5;
  uint8_t atLeastVersion6;
  uint8_t atLeastVersion8;
};
static_assert(sizeof(Traits) == 48);
static_assert(offsetof(Traits, offset3) == 8 && offsetof(Traits, offset4) == 16 && offsetof(Traits, offset5) == 20);
static_assert(offsetof(Traits, offset1) == 22 && offsetof(Traits, offset27) == 24 && offsetof(Traits, one) == 40);
static_assert(offsetof(Traits, atLeastVersion3) == 44 && offsetof(Traits, atLeastVersion8) == 47);

// The generation settings, each named by the offset it goes to. deploySettings takes the first 36
// bytes, deploySettings2 all 37.
struct __attribute__((packed)) Settings {
  uint16_t offset14;
  uint16_t offset13;
  uint32_t offset12PlusOne;  // written as the value minus 1
  uint8_t offset22;
  uint8_t padding[3];
  uint32_t offset18;
  uint32_t offset19;
  uint32_t offset20;
  uint32_t offset21;
  uint32_t offset26;
  uint32_t streamingPointer;  // offset 23, followed by 1 to offset 24
  uint8_t priorityArbiter;    // 1 to offset 30 when set, 2 when clear
};
static_assert(sizeof(Settings) == 37);
static_assert(offsetof(Settings, offset12PlusOne) == 4 && offsetof(Settings, offset22) == 8);
static_assert(offsetof(Settings, offset18) == 12 && offsetof(Settings, streamingPointer) == 32);
static_assert(offsetof(Settings, priorityArbiter) == 36);

// One data block handed to the engine.
struct DownloadDescriptor {
  uint64_t address;               // to offset 10
  uint32_t length;                // to offset 11
  uint8_t flags;                  // to offset 9; 0: no byte-enable masks
  uint8_t padding0[3];
  uint64_t leadingInvalidBytes;   // of the first data word
  uint64_t trailingInvalidBytes;  // of the last data word
  uint64_t blockSize;             // in bytes
  uint32_t last;                  // to offset 31 (element version 6 and later)
  uint8_t padding1[4];
};
static_assert(sizeof(DownloadDescriptor) == 48);
static_assert(offsetof(DownloadDescriptor, flags) == 12 && offsetof(DownloadDescriptor, leadingInvalidBytes) == 16);
static_assert(offsetof(DownloadDescriptor, blockSize) == 32 && offsetof(DownloadDescriptor, last) == 40);

class CommandControl {
public:
  // Checks the element (type, versions) and reads the traits.
  CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, tStatus& status);
  virtual ~CommandControl();
  CommandControl(const CommandControl&) = delete;
  CommandControl& operator=(const CommandControl&) = delete;

  virtual void getTraits(Traits& traits, bool refresh, tStatus& status);
  virtual bool isSpaceAvailableInWriteRequestQueue(tStatus& status);
  virtual void deploySettings(const Settings& settings, tStatus& status);
  virtual void deploySettings2(const Settings& settings, tStatus& status);
  virtual void deployPriorityArbiterSettings(bool enable, tStatus& status);
  virtual void commit(bool force, tStatus& status);
  virtual void commitPriorityArbiterSettings(bool force, tStatus& status);
  virtual void initiate(tStatus& status);
  virtual void reset(tStatus& status);
  virtual void abort(tStatus& status);
  virtual bool isGenerationDone(tStatus& status);
  virtual bool checkReadUnderflow(tStatus& status);
  virtual void initiateDownload(const DownloadDescriptor& descriptor, tStatus& status);
  virtual bool checkWriteDataBlockStatus(tStatus& status);
  virtual void resetWriteInterface(tStatus& status);
  virtual void resetStreamingWaveformReadWritePointers(tStatus& status);
  virtual uint64_t getStreamingRegionSpaceAvailable(tStatus& status);
  // What the engine was last committed is no longer known: the next commit writes in full.
  void forgetCommitted() { (*settingsCommitted_) = (*arbiterCommitted_) = false; }

  // What requests staged for the next commit, in the live place; a deploy that is refused or whose
  // answer is lost puts it back, so no later commit writes it.
  using Staged = Settings;
  Staged staged() const { return *deployed_; }
  void restage(const Staged& staged) { *deployed_ = staged; }

  // What the last traits read found (also for the holder's listing).
  const Traits& traits() const { return traits_; }
  bool traitsValid() const { return traitsValid_; }
  // The download batch's capacity, which downloads reuse.
  size_t downloadBatchCapacity() const { return download_.capacity(); }

private:
  // At most 2 + 1 + 1 + 8 + 2 writes.
  static constexpr size_t kMaxSettingsWrites = 16;
  struct Batch {
    qxifw::WriteInstruction writes[kMaxSettingsWrites];
    size_t count = 0;
  };

  static constexpr uint64_t kOffsets = 33;  // engine offsets 0 to 32

  // The write instruction of an offset, built by the context once, with the value.
  qxifw::WriteInstruction at(uint64_t offset, uint64_t value) const {
    qxifw::WriteInstruction instruction = writes_[offset];
    instruction.data = value;
    return instruction;
  }
  void readTraits(tStatus& status);
  bool atLeast(uint16_t version, tStatus& status) const;
  uint64_t read(uint64_t offset, tStatus& status);
  void write(uint64_t offset, uint64_t value, tStatus& status);
  bool stateBit(uint64_t bit, tStatus& status);
  void add(Batch& batch, uint64_t offset, uint64_t value, tStatus& status) const;
  // The arbiter's writes; false (with -52002) when the element cannot take the flag.
  bool addArbiter(Batch& batch, bool enable, tStatus& status) const;
  void setDefaults();

  const qxifw::ContextInterface& context_;
  qxifw::InstructionTarget& target_;
  bool traitsValid_ = false;
  Traits traits_{};
  // Per place: what requests staged, and what the engine (or the list) was last committed.
  arm::places::Placed<Settings> deployed_;
  arm::places::Placed<Settings> committed_;
  arm::places::Placed<bool> settingsCommitted_;
  arm::places::Placed<bool> arbiterCommitted_;
  bool olderThan7_ = false;
  bool atLeast8_ = false;
  qxhtl::Vector<qxifw::WriteInstruction> download_;
  qxifw::WriteInstruction writes_[kOffsets] = {};
};

} // namespace qxwgen
