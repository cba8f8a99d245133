// The multi-record acquisition engine's control (element 100 under the acquisition engine). It
// reads the element's capabilities (traits), keeps the deployed settings and writes a section to
// the element only when it changed since its last commit, issues the element's commands and
// programs record requests, all as instructions at offsets of the element's context.
//
// Callers serialise every use (the requests run under the device's ioctl mutex).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "register_access/ifw/context.h"
#include "register_access/listmode/list_listeners.h"

namespace qxmrecacq {

using tStatus = nQXAPALS100::tStatus;

inline constexpr uint16_t kElementUID = 100;
inline constexpr uint16_t kDriverVersion = 4;
inline constexpr uint16_t kOldestElementVersion = 2;
inline constexpr uint32_t kTimeoutMs = 1000;

inline constexpr int64_t kStatusElementTooOld = -1074101987;
inline constexpr int64_t kStatusDriverTooOld = -1074101986;
inline constexpr int64_t kStatusBadTraits = -1074097783;
inline constexpr int64_t kStatusRecordDoesNotFit = -1074097782;
inline constexpr char kSourceFile[] = "deps/qxmrecacq/includes/qxmrecacq/CommandControl";
inline constexpr char kSoftwareLimitLine[] =
    "qxmrecacq_debug - software limited memory size is greater that the hardware memory size";

// Strobes of the command register (2).
enum Command : uint64_t {
  kCommandReset = 1,
  kCommandStart = 2,
  kCommandAbort = 4,
  kCommandRequestSampleNumber = 8,
  kCommandBeforeStart = 16,
  kCommandRecordSettings = 32,
};

// The element's capabilities, as the client receives them. Padding is zero.
struct Traits {
  uint32_t fetchSampleWidthBits;   // register 27
  uint32_t register28;
  uint32_t register33;
  uint32_t fetchSampleWidthBytes;  // register 27 / 8, rounded up
  uint32_t register23;
  uint32_t register24;             // a power of two
  uint32_t register26;
  uint8_t register39;
  uint8_t register40;
  uint8_t padding0[2];
  uint32_t register32;
  uint32_t register22;
  uint64_t memorySize;             // register 21, or the software limit
  uint32_t register37;
  uint32_t samplesPerWord;         // register 23 x register 26
  uint8_t priorityArbiterSettable; // element version 3 or later
  uint8_t flags[4];                // bits 0-3 of register 44; all 1 below version 4
  uint8_t padding1[3];
};
static_assert(sizeof(Traits) == 64);
static_assert(offsetof(Traits, register39) == 28 && offsetof(Traits, register32) == 32);
static_assert(offsetof(Traits, memorySize) == 40 && offsetof(Traits, samplesPerWord) == 52);
static_assert(offsetof(Traits, priorityArbiterSettable) == 56 && offsetof(Traits, flags) == 57);

// Bytes 0-31 of the settings.
struct AcquisitionSettings {
  uint64_t register3;
  uint64_t register4;   // memory samples
  uint64_t register7;
  uint8_t register9Pair1;  // register 9 bits 2-3
  uint8_t register9Pair0;  // bits 0-1
  uint8_t register9Pair2;  // bits 4-5
  uint8_t padding;
  uint32_t register8;
};
static_assert(sizeof(AcquisitionSettings) == 32 && offsetof(AcquisitionSettings, register9Pair1) == 24);
static_assert(offsetof(AcquisitionSettings, register8) == 28);

// Bytes 32-55.
struct RecordSettings {
  uint64_t register5;
  uint64_t register6;
  uint32_t register31;
  uint8_t padding[4];
};
static_assert(sizeof(RecordSettings) == 24 && offsetof(RecordSettings, register31) == 16);

// Bytes 56-58: register 38's bit pairs 0-1, 2-3, 4-5.
struct ImmediateTriggerSettings {
  uint8_t pair[3];
};
static_assert(sizeof(ImmediateTriggerSettings) == 3);

// The whole settings record: 68 bytes of fields, padded to 72.
struct Settings {
  AcquisitionSettings acquisition;
  RecordSettings record;
  ImmediateTriggerSettings immediateTrigger;
  uint8_t padding;
  uint32_t memoryReadGrantTime;   // register 12
  uint32_t memoryWriteGrantTime;  // register 11
};
static_assert(sizeof(Settings) == 72);
static_assert(offsetof(Settings, record) == 32 && offsetof(Settings, immediateTrigger) == 56);
static_assert(offsetof(Settings, memoryReadGrantTime) == 60 && offsetof(Settings, memoryWriteGrantTime) == 64);

// One record to fetch.
struct RecordRequest {
  uint64_t register15;
  uint64_t sampleOffset;  // o: registers 18 and 20
  uint64_t sampleCount;   // n: register 19, and with o register 14
  uint64_t register17;
  uint64_t register16;
  uint8_t register29;
  uint8_t padding[3];
  uint32_t register30;
};
static_assert(sizeof(RecordRequest) == 48 && offsetof(RecordRequest, register29) == 40);
static_assert(offsetof(RecordRequest, register30) == 44);

class CommandControl {
public:
  // memoryLimit 0: no software limit on the memory size.
  CommandControl(const qxifw::ContextInterface& context, qxifw::InstructionTarget& target, uint64_t memoryLimit,
                 tStatus& status);
  CommandControl(const CommandControl&) = delete;
  CommandControl& operator=(const CommandControl&) = delete;

  virtual void getTraits(Traits& traits, bool force, tStatus& status);
  // Clears the traits' validity even when called with an error.
  virtual void updateInputSampleFormat(tStatus& status);
  virtual uint32_t updateFetchFifoFormat(tStatus& status);
  virtual void deploySettings(const Settings& settings, tStatus& status);
  virtual void deployAcquisitionSettings(const AcquisitionSettings& settings, tStatus& status);
  virtual void deployRecordSettings(const RecordSettings& settings, tStatus& status);
  virtual void deployImmediateTriggerSettings(const ImmediateTriggerSettings& settings, tStatus& status);
  virtual void deployPriorityArbiterSettings(bool enable, tStatus& status);
  virtual void deployMemoryReadGrantTime(uint32_t grantTime, tStatus& status);
  virtual void deployMemoryWriteGrantTime(uint32_t grantTime, tStatus& status);
  // Every section's commit writes in full next.
  virtual void onListInitiate(tStatus& status);
  virtual void commit(bool force, tStatus& status);
  virtual void commitAcquisitionSettings(bool force, tStatus& status);
  virtual void commitRecordSettings(bool force, tStatus& status);
  virtual void commitImmediateTriggerSettings(bool force, tStatus& status);
  virtual void commitPriorityArbiterSettings(bool force, tStatus& status);
  virtual void commitMemoryReadGrantTime(bool force, tStatus& status);
  virtual void commitMemoryWriteGrantTime(bool force, tStatus& status);
  virtual void initiate(tStatus& status);
  // Runs even when called with an error; its own results are merged into the status.
  virtual void reset(tStatus& status);
  virtual void abort(tStatus& status);
  virtual void requestCurrentSampleNumber(tStatus& status);
  virtual void requestRecord(const RecordRequest& request, tStatus& status);
  virtual bool checkWriteOverflow(bool& overflow, tStatus& status);
  virtual bool getAcquisitionStateMachineIdle(bool& idle, tStatus& status);
  // Last in the table of operations, after the element's operations.
  virtual ~CommandControl();

  const Traits& traits() const { return traits_; }
  bool traitsValid() const { return traitsValid_; }
  const Settings& deployed() const { return state_->deployed; }
  // What requests staged for the next commit, in the live place; a deploy that is refused or whose
  // answer is lost puts it back, so no later commit writes it.
  struct Staged {
    Settings settings;
    bool arbiter;
  };
  Staged staged() const { return {state_->deployed, state_->deployedArbiter}; }
  void restage(const Staged& staged) {
    state_->deployed = staged.settings;
    state_->deployedArbiter = staged.arbiter;
  }

private:
  enum Section { kAcquisition, kRecord, kImmediateTrigger, kPriorityArbiter, kReadGrant, kWriteGrant, kSections };
  static constexpr size_t kMaxBatch = 10;
  struct Batch {
    qxifw::WriteInstruction writes[kMaxBatch];
    size_t count = 0;
  };

  static constexpr uint64_t kOffsets = 45;  // element offsets 0 to 44

  // The write instruction of an offset, built by the context once, with the value.
  qxifw::WriteInstruction at(uint64_t offset, uint64_t value) const {
    qxifw::WriteInstruction instruction = writes_[offset];
    instruction.data = value;
    return instruction;
  }
  void initialise(tStatus& status);
  void readTraits(tStatus& status);
  bool elementBelow(uint16_t version, tStatus& status) const;
  bool validTraits(const Traits& traits) const;
  bool settingsCountAsCommitted() const;
  uint64_t read(uint64_t offset, tStatus& status);
  void write(uint64_t offset, uint64_t value, tStatus& status);
  void add(Batch& batch, uint64_t offset, uint64_t value, tStatus& status) const;
  void send(const Batch& batch, bool acknowledge, tStatus& status);
  bool statusBit(uint64_t bit, bool& out, tStatus& status);

  // Per place: what requests staged, and what the engine (or the list) was last committed.
  struct State {
    Settings deployed{};
    bool deployedArbiter = false;
    Settings committed{};
    bool committedArbiter = false;
  };
  // Whether each section was committed as `committed` says, one record per section. A section's
  // commit holds the answer of uncommit until its writes are done: a compile's program relies on no
  // section it did not write itself, and a write that reached the card is the hardware's.
  static void forgetCommitted(bool& committed) { committed = false; }
  arm::places::Placed<bool>::tWriting uncommit(unsigned section) {
    *sectionCommitted_[section] = false;
    return sectionCommitted_[section].writing(&forgetCommitted);
  }

  const qxifw::ContextInterface& context_;
  qxifw::InstructionTarget& target_;
  arm::places::Placed<State> state_;
  arm::places::Placed<bool> sectionCommitted_[kSections];
  Traits traits_{};
  uint64_t memoryLimit_;
  bool traitsValid_ = false;
  bool oldElement_ = false;
  bool acknowledge_ = true;
  qxifw::WriteInstruction writes_[kOffsets] = {};
};

} // namespace qxmrecacq
