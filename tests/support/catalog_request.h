// Requests of the client catalog made ready to be served: CatalogRequest sets fields by name and
// places caller memory; the fillers give an operation fields and memory that a session made ready
// for it (its binds made) serves; the binds' element paths. Shared by the sweeps over the request
// table (tests/copy_sweep, tests/warning_sweep).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qxclient/catalog.h"
#include "request_interface/operations.h"

namespace qxtest::catalog {

inline uint64_t addressOf(const void* memory) { return reinterpret_cast<uint64_t>(memory); }

// A request of the catalog with its caller memory in place: each address field points at a zeroed
// buffer and each field that sizes memory asks for one element of 4 bytes, so that the operation
// reaches its own copies. Requests that reprogram the board or rewrite its flash keep a zeroed
// request (they stop at their first check; a full reprogramming per failed copy is a start's cost).
class CatalogRequest {
public:
  // fill: the byte every field not set here starts from.
  explicit CatalogRequest(const qxclient::OperationRecord& op, uint8_t fill = 0) : op_(op), bytes_(op.requestSize, fill) {
    for (const char* costly : {"rfplat_resetDevice", "qxvyr_downloadToFpga", "qxvyr_configurePersonalityWqt",
                               "qxvyr_downloadToFlash", "qxvyr_clearFlash"}) {
      if (std::strcmp(op.name, costly) == 0) return;
    }
    for (uint16_t m = 0; m < op.memoryCount; ++m) {
      const qxclient::MemoryRecord& memory = qxclient::operationsCatalog.memory[op.firstMemory + m];
      set(memory.address, addressOf(room_.data()));
      set(memory.size, 1);
      set(memory.unit, 4);
    }
  }
  const uint8_t* data() {
    std::fill(room_.begin(), room_.end(), 0);
    for (const Placed& placed : placed_) std::memcpy(room_.data() + placed.at, placed.bytes.data(), placed.bytes.size());
    return bytes_.data();
  }
  // A request field by name (a number instead of a name is left alone); false where the operation
  // has no such field.
  bool set(const char* name, uint64_t value) {
    bool found = false;
    for (uint16_t f = 0; f < op_.fieldCount; ++f) {
      const qxclient::FieldRecord& field = qxclient::operationsCatalog.fields[op_.firstField + f];
      if (field.response || std::strcmp(field.name, name) != 0 || field.size > 8) continue;
      std::memcpy(bytes_.data() + field.offset, &value, field.size);
      found = true;
    }
    return found;
  }
  // Four bytes at an offset into a request field of bytes.
  bool setInto(const char* name, size_t offset, uint32_t value) {
    for (uint16_t f = 0; f < op_.fieldCount; ++f) {
      const qxclient::FieldRecord& field = qxclient::operationsCatalog.fields[op_.firstField + f];
      if (field.response || std::strcmp(field.name, name) != 0 || offset + 4 > field.size) continue;
      std::memcpy(bytes_.data() + field.offset + offset, &value, 4);
      return true;
    }
    return false;
  }
  // Bytes in the caller memory that an address field names (each placement a 4 KiB page of its own).
  bool place(const char* address, std::vector<uint8_t> bytes) {
    const size_t at = placed_.size() * 4096 + 4096;
    if (at + bytes.size() > room_.size()) return false;
    placed_.push_back({at, std::move(bytes)});
    return set(address, addressOf(room_.data() + at));
  }

private:
  struct Placed {
    size_t at;
    std::vector<uint8_t> bytes;
  };
  const qxclient::OperationRecord& op_;
  std::vector<uint8_t> bytes_;
  std::vector<Placed> placed_;
  std::vector<uint8_t> room_ = std::vector<uint8_t>(64 * 1024, 0);
};

// The element paths the binds take ({UID, instance} words), by bind.
struct Bind {
  const char* op;
  std::vector<uint32_t> path;
};
inline uint32_t element(uint32_t uid, uint32_t instance) { return uid | instance << 16; }
inline const std::vector<Bind>& binds() {
  static const std::vector<Bind> list = {
      {"trig_setSessionContext", {element(2400, 0), element(2402, 0)}},
      {"timer_setContext", {element(2405, 0)}},
      {"zelksync_setSessionContext", {element(2400, 0)}},
      {"resampler_setSessionContext", {element(2400, 0), element(1620, 0), element(1617, 0)}},
      {"equalizer_setSessionContext", {element(2400, 0), element(1620, 0), element(1615, 0)}},
      {"freqshift_setSessionContext", {element(2400, 0), element(1620, 0), element(1616, 0)}},
      {"digitalgain_setSessionContext", {element(2400, 0), element(1620, 0), element(1613, 0)}},
      {"digitaloffset_setSessionContext", {element(2400, 0), element(1620, 0), element(1614, 0)}},
      {"impairments_setSessionContext", {element(2401, 0), element(1620, 0), element(1618, 0)}},
      {"iqDataTrigger_setSessionContext", {element(2401, 0), element(1620, 0), element(1619, 0)}},
      {"calindsp_setSessionContext", {element(2400, 0), element(1620, 0), element(1682, 0)}},
      {"caloutdsp_setSessionContext", {element(2400, 0), element(1620, 0), element(1682, 0)}},
  };
  return list;
}
inline const Bind* bindOf(const char* op) {
  for (const Bind& bind : binds()) {
    if (std::strcmp(bind.op, op) == 0) return &bind;
  }
  return nullptr;
}

inline const qxclient::OperationRecord* operationNamed(const char* name) {
  const qxclient::Catalog& catalog = qxclient::operationsCatalog;
  for (size_t i = 0; i < catalog.operationCount; ++i) {
    if (std::strcmp(catalog.operations[i].name, name) == 0) return &catalog.operations[i];
  }
  return nullptr;
}

// Fields that let a request be served on a session made ready for it (its binds made), by
// operation; a request not listed goes zeroed but for its caller memory. fields: "name=value"
// words, where a value "raw:signedness:wordLength:integerWordLength" fills a fixed-point number.
// memory: "field=kind:payload" words, the bytes the address field then names: "text:" a name,
// "u32:" words, "num:NxN-value" N fixed-point numbers. before: requests the session sends first,
// with their own fields, so that the request finds what it acts on.
struct Filler {
  const char* op;
  const char* fields;
  const char* memory = "";
  const char* before = "";
};
inline const Filler kFillers[] = {
    // DSP deploys and messages, on the kernels the binds reach (index 0 of each family).
    {"resampler_deployFractionalResampleRate", "rate=0x123456789:0:48:1"},
    {"resampler_deployFractionalInputSampleDelay", "delay=0x1234:1:18:0"},
    {"resampler_sendMessage", "message=1"},
    {"freqshift_deployFrequencyShift", "shift=0x123456789:1:48:0"},
    {"freqshift_deployPhase", "phase=0x12345:1:21:0"},
    {"freqshift_sendMessage", "message=1"},
    {"digitalgain_deployGainSettings", "value0=0x123456:1:24:3 value1=0x054321:1:24:3"},
    {"digitalgain_sendMessage", "message=1"},
    {"digitaloffset_deployOffsetSettings", "value0=0x1234:1:18:1 value1=0x567:1:18:1"},
    {"digitaloffset_sendMessage", "message=1"},
    {"equalizer_deploySettings", "count=128 secondSetting=0x1234:0:64:32", "coefficients=num:128x0x100:1:18:1"},
    {"impairments_deployImpairmentsSettings",
     "settings[0]=0x100:1:18:1 settings[1]=0x101:1:18:1 settings[2]=0x102:1:18:1 settings[3]=0x103:1:18:1 "
     "settings[4]=0x104:1:18:1 settings[5]=0x105:1:18:1 settings[6]=0x106:1:18:1 settings[7]=0x107:1:18:1"},
    {"impairments_sendMessage", "message=1"},
    {"iqDataTrigger_deployPowerEdgeSettings", "settings.flag=1 settings.value=7 settings.threshold=0x123456:0:36:2"},
    {"timer_sendMessage", "message=1"},
    // The generation engine's triggers are 1 to 7, its markers 103 to 106.
    {"trig_programTrigger", "triggerId=1 settings.edge=1"},
    {"trig_sendSoftwareTrigger", "triggerId=1"},
    {"trig_programExportPulseWidth", "triggerId=1"},
    {"trig_programMarkerBehavior", "markerId=103 settings.behavior=1"},
    {"listmode_setContext", "pathCount=2", "path=u32:2400,2404"},
    // Routes from terminal 145 to line 60 of the trigger matrix.
    {"routing_calculateRoute", "seedCount=1 targetCount=1 routeCapacity=2", "seeds=u32:145,0,0 targets=u32:60"},
    {"routing_calculateResetTerminal", "terminalId=60"},
    {"routing_resetTerminal", "terminalId=60"},
    {"routing_reserveRoute", "routeId=1 conflictCapacity=4", "", "routing_calculateRoute"},
    {"routing_getRouteTerminalPath", "routeId=1 capacity=8", "", "routing_calculateRoute"},
    {"routing_programRoute", "routeId=1", "", "routing_calculateRoute routing_reserveRoute"},
    {"routing_unreserveRoute", "routeId=1", "", "routing_calculateRoute routing_reserveRoute"},
    {"routing_destroyRoute", "routeId=1", "", "routing_calculateRoute"},
    {"routing_getTopographyName", "nameSize=256"},
    // The register maps by name: RoutingRegs' word at 0xC, by field or whole.
    {"arm_write", "nameLength=11 field=0xC value=0x1234", "name=text:RoutingRegs"},
    {"arm_read", "nameLength=11 field=0xC", "name=text:RoutingRegs"},
    {"arm_flushRegister", "nameLength=11 field=0x8000000C", "name=text:RoutingRegs"},
    {"arm_refreshRegister", "nameLength=11 field=0x8000000C", "name=text:RoutingRegs"},
    {"arm_flushRegMap", "nameLength=11", "name=text:RoutingRegs"},
    {"arm_set", "nameLength=11 field=0xC value=0x1234", "name=text:RoutingRegs"},
    {"arm_get", "nameLength=11 field=0xC", "name=text:RoutingRegs"},
    {"arm_writeEx", "nameLength=11 field=0x8000000C value=0x5678", "name=text:RoutingRegs"},
    {"arm_readEx", "nameLength=11 field=0x8000000C", "name=text:RoutingRegs"},
    {"arm_setEx", "nameLength=11 field=0x8000000C value=0x5678", "name=text:RoutingRegs"},
    {"arm_getEx", "nameLength=11 field=0x8000000C", "name=text:RoutingRegs"},
    {"arm_flushRegisterEx", "nameLength=11 field=0x8000000C", "name=text:RoutingRegs"},
    {"arm_refreshRegisterEx", "nameLength=11 field=0x8000000C", "name=text:RoutingRegs"},
    {"arm_getRegisterFormat", "nameLength=11 field=0x8000000C count=4", "name=text:RoutingRegs"},
    // Data paths of the generation engine.
    {"datapath_programAnalogFrontEndDelay", "subsystem=1 delay=0x10:1:32:16"},
    {"datapath_programDSPIgnoreOverflow", "subsystem=1 ignoreOverflow=1"},
    {"datapath_programDataDelay", "subsystem=1 delay=1"},
    {"datapath_readDataDelayRange", "subsystem=1"},
    {"datapath_sendMessages", "subsystem=1 count=1", "messages=u32:1"},
    // The calibration card's single-ended multimeter (component 0x400, id 266) and synthesizer
    // (component {0x40, 0x66, 0}), the input side's common mode (id 261); the ADC's full scale
    // (component {1, 72, 0}, key 7).
    {"IQConfigV1_setSwitches", "count=1", "settings=u32:19,0x400"},
    {"IQConfigV1_setNumSamples", "count=1", "settings=u32:0x400,255"},
    {"IQConfigV1_sendMessage", "subsystem=0 count=2 messageType=1", "componentIds=u32:266,261"},
    {"IQConfigV1_setSynthConfiguration", "count=1",
     "header=u8:0x40,0,0x66,0,0,0,2,0,81,0,0,0,0xE8,3,0,0,0,3,200,0,0,2 entries=u8:6,0,0,0,0,0,0,0"},
    // The input side's common mode (component 0x201), its switches' signaling and settling.
    {"IQConfigV1_setCommonMode", "count=1", "settings=u32:0x201,0x9000"},
    {"IQConfigV1_setCommonModeIQ", "count=1", "settings=u32:0xB0201,0xB293,0xB293,0xB293,0xB293"},
    {"IQConfigV1_setSignalingMode", "", "setting=u8:0x80,0,10,0,1"},
    {"IQConfigV1_setSettlingAfterIO", "subsystem=0 count=1", "settings=u32:5,5,0x1F0080"},
    {"IQConfigV1_setSettlingAfterLock", "subsystem=0 count=1", "settings=u32:5,5,0x1F0080"},
    {"IQConfigV1_setSettlingAfterIODelta", "subsystem=0 component.kind=0x201 count=2 timer=0",
     "times=u32:10,20 deltas=u32:1,2"},
    {"BasecardConfigV1_setAdcFullScale", "", "record=u32:0x480001,1500"},
    // The policy "PolicyA" registered for the sweep (its ID stands for POLICY).
    {"reservation_reserve", "count=1", "policyIds=u32:POLICY results=zero:4"},
    {"reservation_release", "count=1", "policyIds=u32:POLICY", "reservation_reserve"},
    {"reservation_setReservationCache", "count=1", "policyIds=u32:POLICY"},
    {"reservation_releaseCache", "", "", "reservation_setReservationCache reservation_reserveCache"},
    {"reservation_findReservationPolicyID", "length=7", "text=text:PolicyA"},
    {"reservation_findReservationPolicyIDDescriptor", "policyId=POLICY textSize=64", "text=zero:64"},
    {"BasecardConfigV1_sendMessage", "count=1 messageType=1", "primitiveIds=u32:7"},
    // The FPGA session's FIFO 2, a wait node and device attribute 1.
    {"qxvyr_getAttribute32", "attribute=1"},
    {"qxvyr_setAttribute32", "attribute=1 value=7"},
    {"qxvyr_deployFifoSettings", "ownerTag=7 fifo=2 bufferSize=4096 channelSettings+12=2", "buffer=zero:4096"},
    {"qxvyr_startFifo", "ownerTag=7 fifo=2", "", "qxvyr_deployFifoSettings"},
    {"qxvyr_unreserveFifo", "ownerTag=7 fifo=2", "", "qxvyr_deployFifoSettings"},
    {"qxvyr_acquireFifoBytes", "ownerTag=7 fifo=2 bytesWanted=0 timeout=0", "",
     "qxvyr_deployFifoSettings qxvyr_startFifo"},
    {"qxvyr_releaseFifoBytes", "ownerTag=7 fifo=2 bytes=0", "", "qxvyr_deployFifoSettings qxvyr_startFifo"},
    {"qxvyr_readBlock", "offset=0x8000 byteCount=0x400 width=4 stride=4", "data=zero:1024"},
    {"qxvyr_writeBlock", "offset=0x8000 byteCount=0x400 width=4 stride=4", "data=zero:1024"},
    {"qxvyr_getP2PEndpointId", "fifo=0"},
};
// The ID of the policy the sweep registers.
inline uint32_t policyId = 0;

inline const Filler* fillerOf(const char* op) {
  for (const Filler& filler : kFillers) {
    if (std::strcmp(filler.op, op) == 0) return &filler;
  }
  return nullptr;
}

// The words of a filler's text, split at spaces, with the registered policy's ID for POLICY.
inline std::vector<std::string> wordsOf(const char* text) {
  std::vector<std::string> words;
  std::string word;
  const auto push = [&] {
    for (size_t at = word.find("POLICY"); at != std::string::npos; at = word.find("POLICY"))
      word.replace(at, 6, std::to_string(policyId));
    words.push_back(word);
  };
  for (const char* c = text;; ++c) {
    if (*c == ' ' || *c == '\0') {
      if (!word.empty()) push();
      word.clear();
      if (*c == '\0') return words;
    } else {
      word += *c;
    }
  }
}
inline std::vector<int64_t> numbersOf(const std::string& text, char separator) {
  std::vector<int64_t> numbers;
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = std::min(text.find(separator, at), text.size());
    numbers.push_back(static_cast<int64_t>(std::strtoull(text.substr(at, end - at).c_str(), nullptr, 0)));
    at = end + 1;
  }
  return numbers;
}

// The filler's fields and memory set in the request; false (with a failure) where the request has
// no field it names.
inline bool fill(CatalogRequest& request, const Filler& filler) {
  bool ok = true;
  for (const std::string& word : wordsOf(filler.fields)) {
    const size_t equals = word.find('=');
    const std::string name = word.substr(0, equals), value = word.substr(equals + 1);
    const std::vector<int64_t> parts = numbersOf(value, ':');
    const size_t plus = name.find('+');
    if (plus != std::string::npos) {
      ok &= request.setInto(name.substr(0, plus).c_str(), std::strtoull(name.c_str() + plus + 1, nullptr, 0),
                            static_cast<uint32_t>(parts[0]));
    } else if (parts.size() == 4) {
      ok &= request.set((name + ".raw").c_str(), static_cast<uint64_t>(parts[0]));
      ok &= request.set((name + ".format.signedness").c_str(), static_cast<uint64_t>(parts[1]));
      ok &= request.set((name + ".format.wordLength").c_str(), static_cast<uint64_t>(parts[2]));
      ok &= request.set((name + ".format.integerWordLength").c_str(), static_cast<uint64_t>(parts[3]));
    } else {
      ok &= request.set(name.c_str(), static_cast<uint64_t>(parts[0]));
    }
    EXPECT_TRUE(ok) << filler.op << ": " << word;
  }
  for (const std::string& word : wordsOf(filler.memory)) {
    const size_t equals = word.find('='), colon = word.find(':', equals);
    const std::string name = word.substr(0, equals), kind = word.substr(equals + 1, colon - equals - 1),
                      payload = word.substr(colon + 1);
    std::vector<uint8_t> bytes;
    if (kind == "text") bytes.assign(payload.begin(), payload.end());
    if (kind == "zero") bytes.assign(static_cast<size_t>(std::strtoull(payload.c_str(), nullptr, 0)), 0);
    if (kind == "u8") {
      for (const int64_t number : numbersOf(payload, ',')) bytes.push_back(static_cast<uint8_t>(number));
    }
    if (kind == "u32") {
      for (const int64_t number : numbersOf(payload, ',')) {
        const uint32_t value = static_cast<uint32_t>(number);
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&value), reinterpret_cast<const uint8_t*>(&value) + 4);
      }
    }
    if (kind == "num") {
      const size_t times = payload.find('x');
      const int64_t count = std::strtoll(payload.substr(0, times).c_str(), nullptr, 0);
      const std::vector<int64_t> parts = numbersOf(payload.substr(times + 1), ':');
      nQX9713K000::nRequests::Number number{parts[0],
                         {static_cast<uint8_t>(parts[1]), static_cast<uint8_t>(parts[2]), static_cast<int16_t>(parts[3])}};
      for (int64_t i = 0; i < count; ++i)
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&number),
                     reinterpret_cast<const uint8_t*>(&number) + sizeof number);
    }
    const bool placed = request.place(name.c_str(), std::move(bytes));
    EXPECT_TRUE(placed) << filler.op << ": " << word;
    ok &= placed;
  }
  return ok;
}

} // namespace qxtest::catalog
