// A settling service on stand-in controls that record the times instead of writing them, with every
// component taught so that each settle call can be read back: a fixed pair names the component, a
// delta table names the component and the direction (the any-change table for a rise, the
// decreasing table for a fall) and gives the size of the change exactly. Header only: the
// command-line program and the benchmarks use it too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "primitive_framework/settling_timer_handler.h"
#include "register_access/ifw/instruction_target_mxrm.h"
#include "regmaps/WQTTimerRegisters.h"

namespace qxtest {

using ConfigV1ki::ComponentUID;

// One settle call as the recorder reads it back.
struct Settle {
  enum Kind { AfterIO, Rise, Fall };
  Kind kind;
  ComponentUID uid;
  uint32_t amount;  // the size of the change (delta settling)

  bool operator==(const Settle& other) const {
    return kind == other.kind && uid == other.uid && amount == other.amount;
  }
};

inline Settle afterIO(ComponentUID uid) { return {Settle::AfterIO, uid, 0}; }
// A delta settle from -> to, as the service sees it: a rise or a fall of a size.
inline Settle delta(ComponentUID uid, uint32_t from, uint32_t to) {
  return to >= from ? Settle{Settle::Rise, uid, to - from} : Settle{Settle::Fall, uid, from - to};
}

inline std::string describe(const Settle& settle) {
  char text[96];
  const char* kinds[] = {"after IO", "rise", "fall"};
  std::snprintf(text, sizeof text, "{0x%X, %u, %u} %s 0x%X", settle.uid.kind, settle.uid.index, settle.uid.subIndex,
                kinds[settle.kind], settle.amount);
  return text;
}
inline void PrintTo(const Settle& settle, std::ostream* out) { *out << describe(settle); }

// An instruction target that accepts every instruction; reads give 0.
class NullTarget : public qxifw::InstructionTarget {
public:
  void read(const qxifw::ReadInstruction&, uint64_t& data, qxifw::tStatus&, uint32_t) override { data = 0; }
  void readMany(const qxifw::ReadInstruction*, uint64_t count, uint64_t* data, qxifw::tStatus&,
                uint32_t) override {
    for (uint64_t i = 0; i < count; ++i) data[i] = 0;
  }
  void write(const qxifw::WriteInstruction&, bool, qxifw::tStatus&, uint32_t) override {}
  void writeMany(const qxifw::WriteInstruction*, uint64_t, bool, qxifw::tStatus&, uint32_t) override {}
  void reset(qxifw::tStatus&) override {}
};

// An element in subsystem 1 at offset 0 that contextualizes every offset as it stands.
class NullContext : public qxifw::ContextInterface {
public:
  qxifw::ReadInstruction contextualizeRead(uint64_t offset, qxifw::tStatus&) const override { return {1, offset}; }
  qxifw::WriteInstruction contextualizeWrite(uint64_t offset, uint64_t data, qxifw::tStatus&) const override {
    return {1, offset, data};
  }
  qxifw::ContextInfo getInfo(qxifw::tStatus&) const override { return {0, 0, 1, 1}; }
  void getSubsystemAndOffset(uint8_t* subsystem, uint64_t* offset, qxifw::tStatus&) const override {
    if (subsystem != nullptr) *subsystem = 1;
    if (offset != nullptr) *offset = 0;
  }
  void checkVersion(uint16_t, uint16_t, bool, bool*, bool*, qxifw::tStatus&) const override {}
  const qxifw::ContextInterface* getChild(uint16_t, uint8_t, qxifw::tStatus&) const override { return nullptr; }
  void getChildren(uint16_t, qxhtl::Vector<const qxifw::ContextInterface*>&, qxifw::tStatus&) const override {}
  void getChildren(qxhtl::Vector<const qxifw::ContextInterface*>&, qxifw::tStatus&) const override {}
};

class SettlingRecorder {
public:
  SettlingRecorder()
      : accessor_(target_, context_, true), timers_(&accessor_, 0, 0, 0xFFFFFFFF),
        control0_(timers_.settlingTimer1, timers_.pllCounterA, pollers_, status_, log_, 0),
        control1_(timers_.settlingTimer2, timers_.pllCounterA, pollers_, status_, log_, 1),
        handler_(&control0_, &control1_) {}
  SettlingRecorder(const SettlingRecorder&) = delete;
  SettlingRecorder& operator=(const SettlingRecorder&) = delete;

  cbak::SettlingTimerHandler& handler() { return handler_; }

  // A fixed after-IO pair.
  void teachFixed(const ComponentUID& uid) {
    const uint32_t tag = tagOf(uid);
    cbak::tStatus status;
    handler_.setSettlingAfterIO({kFixed | tag, 0, uid}, status);
  }
  // Delta tables for both directions.
  void teachDelta(const ComponentUID& uid) {
    const uint32_t tag = tagOf(uid);
    cbak::tStatus status;
    const uint32_t deltas[] = {0, kSpan};
    for (uint8_t decreasing = 0; decreasing < 2; ++decreasing) {
      const uint32_t marker = (decreasing ? kFall : kRise) | tag;
      const uint32_t named[] = {marker, marker};
      handler_.setSettlingAfterIODelta(uid, named, deltas, 2, 0, decreasing, 0, status);
      handler_.setSettlingAfterIODelta(uid, deltas, deltas, 2, 1, decreasing, 1, status);
    }
  }

  // The settle calls since the last take, in order.
  std::vector<Settle> take() {
    std::vector<Settle> settles;
    for (size_t i = 0; i + 1 < log_.size(); i += 2) {
      const uint32_t word = log_[i].time;
      const uint32_t index = word & 0xFFFF;
      const ComponentUID uid = index < uids_.size() ? uids_[index] : ComponentUID{0xFFFF, 0xFF, 0xFF};
      const uint32_t kind = word & 0xF0000000;
      settles.push_back({kind == kFixed ? Settle::AfterIO : kind == kRise ? Settle::Rise : Settle::Fall, uid,
                         kind == kFixed ? 0 : log_[i + 1].time});
    }
    log_.clear();
    return settles;
  }

  // The times written to the two controls since the last take, in order (control 0, control 1 per
  // settle), for components filed with times of their own.
  std::vector<uint32_t> takeTimes() {
    std::vector<uint32_t> times;
    for (const Entry& entry : log_) times.push_back(entry.time);
    log_.clear();
    return times;
  }

  // Calls that reached the two controls (two per settle).
  size_t controlCalls() const { return log_.size(); }

private:
  static constexpr uint32_t kFixed = 0x10000000;
  static constexpr uint32_t kRise = 0x20000000;
  static constexpr uint32_t kFall = 0x30000000;
  static constexpr uint32_t kSpan = 0x100000;

  struct Entry {
    int timer;
    uint32_t time;
  };

  class RecordingControl : public wqtifwprim::SettlingControl {
  public:
    RecordingControl(tSettlingTimer& timer, tPllCounter& pll, RegisterPoller::PollerStore& pollers,
                     cbak::tStatus& status, std::vector<Entry>& log, int index)
        : SettlingControl(timer, pll, 0, 1, pollers, status), log_(log), index_(index) {}
    void setSettlingTime(uint32_t time, cbak::tStatus& status) override {
      if (status.isFatal()) return;
      log_.push_back({index_, time});
    }

  private:
    std::vector<Entry>& log_;
    int index_;
  };

  uint32_t tagOf(const ComponentUID& uid) {
    for (size_t i = 0; i < uids_.size(); ++i) {
      if (uids_[i] == uid) return static_cast<uint32_t>(i);
    }
    uids_.push_back(uid);
    return static_cast<uint32_t>(uids_.size() - 1);
  }

  cbak::tStatus status_;
  NullTarget target_;
  NullContext context_;
  qxifw::InstructionTargetMXRM accessor_;
  nWQTTimerRegisters::tWQTTimerRegisters timers_;
  RegisterPoller::PollerStore pollers_;
  std::vector<Entry> log_;
  RecordingControl control0_;
  RecordingControl control1_;
  cbak::SettlingTimerHandler handler_;
  std::vector<ComponentUID> uids_;
};

} // namespace qxtest
