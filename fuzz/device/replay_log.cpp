// What one run of a replayed lifecycle input showed (replay_log.h).
#include "replay_log.h"

#include "program_effect.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "board/board.h"
#include "board/fpga/bus_bridges.h"
#include "board/fpga/instruction_engine.h"
#include "board/fpga/list_engine.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "qxclient/catalog.h"

namespace qxdevfuzz {
namespace {

// The regions of a BoardState's words (bits 56-63 of the place).
enum Region : uint64_t { kEngine = kEngineRegion, kEqualizer, kDac, kAdc, kBar };
// engineWords returns at an element with this UID before it reads its registers or descends, so
// its whole subtree stays out of the state.
constexpr uint16_t kListEngineElement = 2404;
// The converters' interfaces and the IQ cards, by bus address (BAR offset - 0x10000).
constexpr std::pair<uint32_t, uint32_t> kBarRanges[] = {
    {board::Converters::kTxInterface, board::Converters::kTxInterfaceSize},
    {board::Converters::kRxInterface, board::Converters::kRxInterfaceSize},
    {0x1C000, 0x1000}, // IQ input card
    {0x1E000, 0x1000}, // external calibration card
    {0x20000, 0x1000}, // IQ output card
    {0x22000, 0x1000}, // calibration card
};
// Bounds the ADC loop in boardState, which adds one word for each chip address from 0 to 0x1FFF,
// 8192 in all.
constexpr uint32_t kAdcChipRegisters = 0x2000;

// Walks the element tree depth first, parent before children, so two states of an unchanged tree
// list their places in the same order and BoardState::difference can pair them by index. A place
// packs the region, the subsystem and the address: subsystem 3, address 0x802 gives
// 0x0003000000000802 below the region's byte. boardState holds the FPGA's lock around the walk.
void engineWords(const board::fpga::InstructionEngine& engine, const board::fpga::Element& element,
                 std::vector<std::pair<uint64_t, uint64_t>>& out) {
  if (element.uid == kListEngineElement) return;
  // A bus element is a window onto its endpoint, whose registers the log reads by bus address.
  if (element.uid == board::fpga::kAcquisitionBasebandBusUID || element.uid == board::fpga::kGenerationBasebandBusUID ||
      element.uid == board::fpga::kAcquisitionFrontEndBusUID || element.uid == board::fpga::kGenerationFrontEndBusUID) {
    return;
  }
  for (uint64_t address = element.baseOffset; address < element.baseOffset + element.registerCount; ++address) {
    out.emplace_back(kEngine << 56 | uint64_t{element.subsystem} << 48 | address, engine.peek(element.subsystem, address));
  }
  for (const board::fpga::Element& child : element.children) engineWords(engine, child, out);
}

// Scans the catalog by name and aborts on an unknown one, so callers get a valid reference and
// need no check for a missing record.
const qxclient::OperationRecord& replayRecord(const char* name) {
  const qxclient::Catalog& catalog = qxclient::operationsCatalog;
  for (size_t index = 0; index < catalog.operationCount; ++index) {
    if (std::strcmp(catalog.operations[index].name, name) == 0) return catalog.operations[index];
  }
  std::fprintf(stderr, "device fuzz: the replay knows no operation %s\n", name);
  std::abort();
}

// The offset of a field within its request or response. The direction is matched as well as the
// name, since both kinds of field lie in the same run of the catalog. Returns -1 when there is
// none, which replayCall takes as a response without a status.
int32_t replayField(const qxclient::OperationRecord& record, const char* name, bool response) {
  const qxclient::Catalog& catalog = qxclient::operationsCatalog;
  for (uint32_t index = 0; index < record.fieldCount; ++index) {
    const qxclient::FieldRecord& field = catalog.fields[record.firstField + index];
    if (field.response == response && std::strcmp(field.name, name) == 0) return field.offset;
  }
  return -1;
}

// Sends a request of the list-mode family on the session; false unless it answered a status >= 0.
bool replayCall(kalsim::user::File& file, const char* name, std::vector<uint8_t> request, std::vector<uint8_t>& response) {
  const qxclient::OperationRecord& record = replayRecord(name);
  // Brings the request to the size the driver expects; an empty one, as replayFetch passes for the
  // size query, becomes all zeros.
  request.resize(record.requestSize, 0);
  response.assign(record.responseSize, 0);
  uint32_t bytes = 0;
  if (file.request(record.code, request.data(), record.requestSize, response.data(), record.responseSize, &bytes) != 0 ||
      bytes != record.responseSize) {
    return false;
  }
  int32_t status = 0;
  // A response without a status field leaves status at 0, so the call then succeeds on its
  // transport result and byte count alone.
  const int32_t at = replayField(record, "status", true);
  if (at >= 0) std::memcpy(&status, &response[at], 4);
  return status >= 0;
}

// A session's program as it fetches it; false when refused.
bool replayFetch(kalsim::user::File& file, std::vector<uint64_t>& words) {
  std::vector<uint8_t> response;
  if (!replayCall(file, "listmode_getBufferSizeInElements", {}, response)) return false;
  uint32_t count = 0;
  std::memcpy(&count, response.data(), 4);
  // Sized before its address is taken below: the request carries a raw pointer into this vector,
  // which must not reallocate until the fetch has returned.
  words.assign(count, 0);
  // An empty program is a success with no words, which stepEnd records as an empty entry, unlike a
  // refused fetch, which leaves the client absent.
  if (count == 0) return true;
  const qxclient::OperationRecord& contents = replayRecord("listmode_getBufferContents");
  std::vector<uint8_t> request(contents.requestSize, 0);
  const uint64_t buffer = reinterpret_cast<uint64_t>(words.data());
  const uint64_t capacity = count;
  std::memcpy(&request[replayField(contents, "buffer", false)], &buffer, 8);
  std::memcpy(&request[replayField(contents, "capacity", false)], &capacity, 4);
  return replayCall(file, "listmode_getBufferContents", request, response);
}

const char* regionName(uint64_t region) {
  switch (region) {
    case kEngine: return "engine subsystem";
    case kEqualizer: return "equalizer";
    case kDac: return "DAC chip";
    case kAdc: return "ADC chip";
    default: return "bus address";
  }
}

} // namespace

// Takes the whole snapshot under one hold of the FPGA's lock. The regions are appended in a fixed
// order, which the comparison by index depends on.
BoardState boardState(board::Board& board) {
  BoardState state;
  kalsim::activity::notify();
  std::lock_guard<std::recursive_mutex> guard(board.fpga().lock());
  engineWords(board.fpga().engine(), board.fpga().engine().tree(), state.words);
  uint64_t number = 0;
  for (const auto& equalizer : board.fpga().dspBlocks().equalizers()) {
    for (const auto& [bank, coefficients] : equalizer->banks()) {
      for (size_t index = 0; index < coefficients.size(); ++index) {
        // Equalizer 2, bank 1, coefficient 5 gets the place 0x0002000000010005 below the region's
        // byte; the equalizer's number is its position in the iteration.
        state.words.emplace_back(kEqualizer << 56 | number << 48 | bank << 16 | index, coefficients[index]);
      }
    }
    ++number;
  }
  for (uint32_t chip = 0; chip < board::Converters::kDacSize / 4; ++chip) {
    state.words.emplace_back(kDac << 56 | chip, board.converters().dacRegister(chip));
  }
  for (uint32_t chip = 0; chip < kAdcChipRegisters; ++chip) {
    state.words.emplace_back(kAdc << 56 | chip, board.converters().adcRegister(chip));
  }
  const uint8_t* bar = board.pci().bar0();
  for (const auto& [first, size] : kBarRanges) {
    for (uint32_t at = first; at < first + size; at += 4) {
      uint32_t word = 0;
      // A word beyond the mapped BAR is recorded as 0 instead of being left out, so the number of
      // places does not depend on the BAR's size. Address 0x1C000 is read at BAR offset 0x2C000
      // and needs a BAR of at least 0x2C004 bytes.
      if (uint64_t{at} + 0x10000 + 4 <= board.pci().bar0Size()) std::memcpy(&word, bar + 0x10000 + at, 4);
      state.words.emplace_back(kBar << 56 | at, word);
    }
  }
  return state;
}

std::string BoardState::difference(const BoardState& other, const BoardState* start, const BoardState* otherStart,
                                   const std::set<uint64_t>* skip) const {
  // Each start's word at a place: by index where the start holds the same places, else looked up
  // (an action between, as a stop or a shutdown's recovery, changed which places the board holds).
  const auto startOf = [](const BoardState& state, const BoardState* from, size_t index,
                          std::unordered_map<uint64_t, uint64_t>& places) -> const uint64_t* {
    if (from == nullptr) return nullptr;
    // Equal sizes make the index valid in the start as well; the place is still checked, since two
    // states can hold equally many words at different places.
    if (from->words.size() == state.words.size() && from->words[index].first == state.words[index].first) {
      return &from->words[index].second;
    }
    // The map is built at the first miss only and kept for the rest of the comparison. A start
    // without words leaves it empty, so no start value is found and the place is compared as
    // usual.
    if (places.empty()) {
      for (const auto& [place, word] : from->words) places.emplace(place, word);
    }
    const auto found = places.find(state.words[index].first);
    return found == places.end() ? nullptr : &found->second;
  };
  std::unordered_map<uint64_t, uint64_t> startPlaces, otherStartPlaces;
  if (words.size() != other.words.size()) {
    return "the board holds " + std::to_string(words.size()) + " words here, " + std::to_string(other.words.size()) +
           " there";
  }
  for (size_t index = 0; index < words.size(); ++index) {
    // Compares place and word together, so at equal counts a place that does not match its
    // counterpart is a difference too.
    if (words[index] == other.words[index]) continue;
    if (skip != nullptr && skip->count(words[index].first) != 0) continue;
    if (start != nullptr && otherStart != nullptr) {
      const uint64_t* was = startOf(*this, start, index, startPlaces);
      const uint64_t* otherWas = startOf(other, otherStart, index, otherStartPlaces);
      // Both sides must be unchanged. Starts of 5 and 6 still reading 5 and 6 are passed over, but
      // if this side went from 5 to 7 the place is reported, although the other never moved.
      if (was != nullptr && otherWas != nullptr && words[index].second == *was && other.words[index].second == *otherWas) {
        continue;
      }
    }
    const uint64_t place = words[index].first;
    char text[200];
    if (place >> 56 == kEngine) {
      std::snprintf(text, sizeof text, "%s %u register %#llx: %#llx here, %#llx there", regionName(kEngine),
                    static_cast<unsigned>(place >> 48 & 0xFF), static_cast<unsigned long long>(place & 0xFFFFFFFFFFFFull),
                    static_cast<unsigned long long>(words[index].second),
                    static_cast<unsigned long long>(other.words[index].second));
    } else {
      // Prints the low 56 bits, so an equalizer's number stays in front of its bank and index:
      // 0x2000000010005 is equalizer 2, bank 1, coefficient 5.
      std::snprintf(text, sizeof text, "%s %#llx: %#llx here, %#llx there", regionName(place >> 56),
                    static_cast<unsigned long long>(place & 0xFFFFFFFFFFFFFFull),
                    static_cast<unsigned long long>(words[index].second),
                    static_cast<unsigned long long>(other.words[index].second));
    }
    return text;
  }
  return "";
}

void ReplayLog::start(board::Board& board) {
  *this = ReplayLog{};
  recording_ = true;
  kalsim::activity::notify();
  std::lock_guard<std::recursive_mutex> guard(board.fpga().lock());
  // The baseline for listRan. The engines' counts may already be above zero from earlier runs on
  // this board, so stepEnd looks for a change from this sum, not for a nonzero count.
  for (const auto& engine : board.fpga().listEngines().engines()) initiates_ += engine->initiateCount();
}

void ReplayLog::answered(int file, const char* name, const char* level, int32_t call, uint32_t bytes, bool hasStatus,
                         int32_t status, uint64_t digest, uint64_t memory) {
  if (!recording_) return;
  ReplayAnswer answer{};
  answer.step = step_;
  // Files are numbered three to a client, one per interface: file 7 is client 2, interface 1.
  answer.client = static_cast<uint8_t>(file < 0 ? 3 : file / 3);
  answer.interface = static_cast<uint8_t>(file < 0 ? 0 : file % 3);
  // Only the pointer is kept, so the name must outlive the log's answers.
  answer.name = name;
  answer.call = call;
  answer.bytes = bytes;
  answer.hasStatus = hasStatus;
  answer.status = status;
  answer.digest = digest;
  answer.memory = memory;
  answer.listContext = (level[0] >= '0' && level[0] <= '4' && std::strstr(level, "no list") == nullptr) ||
                       std::strncmp(level, "by ", 3) == 0;
  // A request without a status never opens or closes a compile, even when the call itself returned
  // 0.
  const bool ok = call == 0 && hasStatus && status >= 0;
  // Only interface 0 of the three clients carries compile state; answers on other interfaces and
  // on the stale session keep inCompile and afterClose false.
  if (answer.client < 3 && answer.interface == 0) {
    bool& open = open_[answer.client];
    // The opening is handled before inCompile is recorded and the closing after it, so the start
    // and the stop request both count as inside the compile. Later compiles reopen the flag, but
    // opened and closed keep the first step only.
    if (!open && ok && std::strcmp(name, "listmode_startCommitSnooping") == 0) {
      open = true;
      if (opened[answer.client] < 0) opened[answer.client] = static_cast<int32_t>(step_);
    }
    answer.inCompile = open;
    answer.afterClose = closedSince_[answer.client];
    if (open && ok && std::strcmp(name, "listmode_stopCommitSnooping") == 0) {
      open = false;
      if (closed[answer.client] < 0) closed[answer.client] = static_cast<int32_t>(step_);
    }
  }
  answers.push_back(answer);
}

// Appends one entry to each per-step vector, so their indices match the step numbers in the
// answers. Closed sessions are dealt with first, so a compile that ended with its session carries
// this step's number.
void ReplayLog::stepEnd(kalsim::user::File* files, size_t fileCount, board::Board& board, uint64_t device,
                        bool settled) {
  if (!recording_) return;
  // A compile whose session closed (on its own or with every session) ended with it.
  for (uint8_t client = 0; client < 3; ++client) {
    const size_t file = size_t{client} * 3;
    if (opened[client] < 0 || (file < fileCount && files[file].isOpen())) continue;
    // Set even where the compile had already stopped, and kept until the next start, so requests
    // on a reopened session are still marked afterClose.
    closedSince_[client] = true;
    if (!open_[client]) continue;
    open_[client] = false;
    if (closed[client] < 0) closed[client] = static_cast<int32_t>(step_);
  }
  devices.push_back(device);
  this->settled = this->settled && settled;
  std::map<uint8_t, std::vector<uint64_t>> fetched;
  for (uint8_t client = 0; client < 3; ++client) {
    const size_t file = size_t{client} * 3;
    // Tests whether the compile ever opened, not whether it is still open, so the program is also
    // fetched at the steps after its stop.
    if (opened[client] < 0 || file >= fileCount || !files[file].isOpen()) continue;
    std::vector<uint64_t> words;
    if (replayFetch(files[file], words)) fetched[client] = std::move(words);
  }
  programs.push_back(std::move(fetched));
  // The board's places are read only with nothing of the input in flight: a request there may be
  // writing them. A run that was not settled at every step's end is not compared.
  states.push_back(settled ? boardState(board) : BoardState{});
  uint64_t initiates = 0;
  {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board.fpga().lock());
    for (const auto& engine : board.fpga().listEngines().engines()) initiates += engine->initiateCount();
  }
  listRan.push_back(initiates != initiates_);
  // Advanced last, since the answers and closings of the step just ended must carry its number.
  ++step_;
}

// One log for the whole process, built at the first call, so the code that reports answers and the
// code that ends steps write to the same run.
ReplayLog& replayLog() {
  static ReplayLog log;
  return log;
}

} // namespace qxdevfuzz
