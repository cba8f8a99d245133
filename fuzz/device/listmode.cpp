#include "listmode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "board/board.h"
#include "board/fpga/instruction_engine.h"
#include "board/fpga/list_engine.h"
#include "device_core/device.h"
#include "register_access/listmode/read_resources/list_mode_register_read_resources.h"
#include "format.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"
#include "qxclient/catalog.h"
#include "report.h"

namespace qxdevfuzz {
namespace {

constexpr uint16_t kListEngineUIDs[] = {2404, 110};
constexpr uint16_t kGainUID = 1613;
// The ADC chip's digital offset, a digital-offset block at the acquisition engine's baseband
// element: signed 10-bit offsets (3 bits below the binary point), the I offset written first and
// the Q offset (negated by the ADC's data control) last, to chip registers 0xAF0 (bits 8-9) and
// 0xAEF (bits 0-7).
constexpr uint16_t kAdcBasebandUID = 1701;
constexpr uint8_t kAdcOffsetWordLength = 10;
constexpr int16_t kAdcOffsetIntegerBits = -3;
constexpr uint32_t kAdcOffsetLow = 0xAEF;
constexpr uint32_t kAdcOffsetHigh = 0xAF0;
// The ADC chip's FIR filter, an equalizer block at the same element: four sets of 24 taps (16-bit,
// one integer bit), written as two bank pairs, each tap's low byte then its high byte, the X bank
// from chip register 0xE00 and the Y bank from 0xF00. The board keeps one copy of the banks, so the
// chip holds the last pair written: set 1, and set 3 (negated or not by the ADC's data control).
constexpr uint32_t kAdcFirTaps = 24;
constexpr uint32_t kAdcFirSets = 4;
constexpr uint32_t kAdcFirBankX = 0xE00;
constexpr uint32_t kAdcFirBankY = 0xF00;
constexpr uint32_t kNumberSize = 16; // a number's raw word, then its format
// Instruction opcodes: a block header (flag 0) or filler (flag 1), then what the list engine runs.
constexpr uint16_t kOpcodeBlock = 0;
constexpr uint16_t kOpcodeWrite = 2;
constexpr uint16_t kOpcodePoll = 3;
constexpr uint16_t kOpcodeWaitForTrigger = 4;
constexpr uint16_t kOpcodeGenerateEvent = 5;
constexpr uint16_t kOpcodeStatusCheck = 6;
constexpr uint16_t kOpcodeReadyForTrigger = 7;
// The gain block's format: signed, 24 bits, 3 of them integer bits; the pair packs into one word.
constexpr uint8_t kGainWordLength = 24;
constexpr int16_t kGainIntegerBits = 3;

ListChecks checks;

[[noreturn]] void broken(const char* rule, const std::string& detail) {
  std::fprintf(stderr, "device fuzz: %s (%s; input %llu of the run)\n", rule, detail.c_str(),
               static_cast<unsigned long long>(inputs));
  std::abort();
}

// ---- The catalog ----------------------------------------------------------------------------------

enum class Op {
  kOther,         // any other request of the instrument interface
  kListBind,      // listmode_setContext
  kStart,
  kStop,
  kStep,
  kWaitForTrigger,
  kGenerateEvent,
  kReadyForTrigger,
  kSize,
  kContents,
  kInitiate,
  kAbort,
  kListDeploy,    // listmode_deployListSettings
  kListCommit,    // listmode_commit
  kListOther,     // the list's other requests: traits, settings, commit, reads
  kEngineWrite,   // a direct engine request the engine-register model knows (kEngineWrites)
  kGainBind,      // digitalgain_setSessionContext
  kGainDeploy,
  kGainMessage,
  kGainOther,
  kOffsetBind,    // digitaloffset_setSessionContext (the ADC chip's digital offset among its blocks)
  kOffsetDeploy,
  kOffsetMessage,
  kFirBind,       // equalizer_setSessionContext (the ADC chip's FIR filter among the equalizers)
  kFirDeploy,
  kFirMessage,
};

struct Classified {
  Op op = Op::kOther;
  const qxclient::OperationRecord* record = nullptr;
};

const qxclient::OperationRecord* recordOf(const char* name) {
  const qxclient::Catalog& catalog = qxclient::operationsCatalog;
  for (size_t index = 0; index < catalog.operationCount; ++index) {
    if (std::strcmp(catalog.operations[index].name, name) == 0) return &catalog.operations[index];
  }
  broken("no such operation", name);
}

// The offset of a field of the request (or, with response set, of the response), and its size; -1
// when it has none.
int32_t fieldOf(const qxclient::OperationRecord& record, const char* name, bool response = false, uint16_t* size = nullptr) {
  const qxclient::Catalog& catalog = qxclient::operationsCatalog;
  for (uint32_t index = 0; index < record.fieldCount; ++index) {
    const qxclient::FieldRecord& field = catalog.fields[record.firstField + index];
    if (field.response == response && std::strcmp(field.name, name) == 0) {
      if (size != nullptr) *size = field.size;
      return field.offset;
    }
  }
  return -1;
}

uint64_t valueAt(const std::vector<uint8_t>& bytes, int32_t offset, uint16_t size) {
  uint64_t value = 0;
  if (offset >= 0 && static_cast<size_t>(offset) + size <= bytes.size()) std::memcpy(&value, &bytes[offset], size);
  return value;
}
uint64_t field(const qxclient::OperationRecord& record, const std::vector<uint8_t>& request, const char* name) {
  uint16_t size = 0;
  const int32_t offset = fieldOf(record, name, false, &size);
  return valueAt(request, offset, size);
}

// The engine-register model: direct engine requests whose value the harness knows lands whole in
// one register of an engine (the engine named by its element's UID at the tree's root), when the
// request answers 0 outside a compile.
struct EngineWrite {
  const char* operation;
  uint16_t engineUID;
  uint64_t address;
  const char* value;    // the request's field that holds the value
  bool positiveOnly;    // a value below 1 writes no count
};
constexpr EngineWrite kEngineWrites[] = {
    {"p2p_setNumberOfSamplesToRead", 2400, 98, "samples", true}, // the generation engine's sample count
};

Classified operationOf(const char* name) {
  static const std::map<std::string, Op> ops = {
      {"listmode_setContext", Op::kListBind},
      {"listmode_startCommitSnooping", Op::kStart},
      {"listmode_stopCommitSnooping", Op::kStop},
      {"listmode_setListStepUnderCompile", Op::kStep},
      {"listmode_waitForListTrigger", Op::kWaitForTrigger},
      {"listmode_generateListEvent", Op::kGenerateEvent},
      {"listmode_readyForListTrigger", Op::kReadyForTrigger},
      {"listmode_getBufferSizeInElements", Op::kSize},
      {"listmode_getBufferContents", Op::kContents},
      {"listmode_initiate", Op::kInitiate},
      {"listmode_abort", Op::kAbort},
      {"listmode_deployListSettings", Op::kListDeploy},
      {"listmode_commit", Op::kListCommit},
      {"digitalgain_setSessionContext", Op::kGainBind},
      {"digitalgain_deployGainSettings", Op::kGainDeploy},
      {"digitalgain_sendMessage", Op::kGainMessage},
      {"digitaloffset_setSessionContext", Op::kOffsetBind},
      {"digitaloffset_deployOffsetSettings", Op::kOffsetDeploy},
      {"digitaloffset_sendMessage", Op::kOffsetMessage},
      {"equalizer_setSessionContext", Op::kFirBind},
      {"equalizer_deploySettings", Op::kFirDeploy},
      {"equalizer_sendMessage", Op::kFirMessage},
  };
  static std::map<std::string, Classified> known;
  const auto found = known.find(name);
  if (found != known.end()) return found->second;
  Classified operation;
  operation.record = recordOf(name);
  const auto op = ops.find(name);
  if (op != ops.end()) {
    operation.op = op->second;
  } else if (std::strncmp(name, "listmode_", 9) == 0) {
    operation.op = Op::kListOther;
  } else if (std::strncmp(name, "digitalgain_", 12) == 0) {
    operation.op = Op::kGainOther;
  }
  for (const EngineWrite& write : kEngineWrites) {
    if (std::strcmp(name, write.operation) == 0) operation.op = Op::kEngineWrite;
  }
  known.emplace(name, operation);
  return operation;
}

// The requests the model sends itself, on a session's file; false when the call or the status
// refused it.
struct Reply {
  std::vector<uint8_t> response;
  int32_t status = 0;
  bool ok = false;
};
Reply call(kalsim::user::File& file, const char* name, std::initializer_list<std::pair<const char*, uint64_t>> fields) {
  const qxclient::OperationRecord& record = *recordOf(name);
  std::vector<uint8_t> request(record.requestSize, 0);
  for (const auto& [field, value] : fields) {
    uint16_t size = 0;
    const int32_t offset = fieldOf(record, field, false, &size);
    if (offset < 0) broken("no such field", field);
    std::memcpy(&request[offset], &value, size);
  }
  Reply reply;
  reply.response.assign(record.responseSize, 0);
  uint32_t bytes = 0;
  const int32_t result = file.request(record.code, request.data(), record.requestSize, reply.response.data(),
                                      record.responseSize, &bytes);
  if (result != 0 || bytes != record.responseSize) return reply;
  uint16_t size = 0;
  const int32_t at = fieldOf(record, "status", true, &size);
  reply.status = static_cast<int32_t>(valueAt(reply.response, at, size));
  reply.ok = reply.status >= 0;
  return reply;
}

// ---- The board ------------------------------------------------------------------------------------

struct Register {
  uint8_t subsystem;
  uint64_t address;
  bool operator<(const Register& other) const {
    return std::tie(subsystem, address) < std::tie(other.subsystem, other.address);
  }
  bool operator==(const Register&) const = default;
};

// The element a caller's path names from the tree's root, or null.
const board::fpga::Element* follow(const board::fpga::Element& root, const std::vector<std::pair<uint16_t, uint8_t>>& path) {
  const board::fpga::Element* at = &root;
  for (const std::pair<uint16_t, uint8_t>& step : path) {
    const auto child = std::find_if(at->children.begin(), at->children.end(), [&](const board::fpga::Element& e) {
      return e.uid == step.first && e.instance == step.second;
    });
    if (child == at->children.end()) return nullptr;
    at = &*child;
  }
  return at == &root ? nullptr : at;
}

// Whether an element of the tree holds a register at that address of the subsystem.
bool holds(const board::fpga::Element& element, uint8_t subsystem, uint64_t address) {
  if (element.subsystem == subsystem && address >= element.baseOffset &&
      address - element.baseOffset < element.registerCount) {
    return true;
  }
  return std::any_of(element.children.begin(), element.children.end(),
                     [&](const board::fpga::Element& child) { return holds(child, subsystem, address); });
}

// The element a bind's path names: its elements as words (UID, instance) in the memory the
// request's address field points into, placed as the harness places caller memory.
const board::fpga::Element* bound(board::Board& board, const qxclient::OperationRecord& record,
                                  const std::vector<uint8_t>& request, const std::vector<uint8_t>& memory) {
  const uint64_t count = field(record, request, "pathCount");
  const uint64_t offset = field(record, request, "path") % kArenaSize;
  const uint64_t bytes = count * 4;
  if (count == 0 || count > 16) return nullptr;
  const uint64_t at = bytes + offset <= kArenaSize ? offset : 0;
  if (at + bytes > memory.size()) return nullptr;
  std::vector<std::pair<uint16_t, uint8_t>> path;
  for (uint64_t index = 0; index < count; ++index) {
    const uint8_t* word = &memory[at + 4 * index];
    if (word[3] != 0) return nullptr;
    path.emplace_back(static_cast<uint16_t>(word[0] | word[1] << 8), word[2]);
  }
  return follow(board.fpga().engine().tree(), path);
}

// ---- Programs -------------------------------------------------------------------------------------

struct Instruction {
  uint64_t operand;
  uint32_t address;
  uint8_t subsystem;
  uint8_t flag;
  uint16_t opcode;
};
struct ProgramBlock {
  uint64_t step;
  size_t first;  // word index of its header
  size_t words;  // header included
  std::vector<Instruction> instructions;
};

bool parse(const std::vector<uint64_t>& words, std::vector<ProgramBlock>& blocks, std::string& why) {
  if (words.size() % 2 != 0) {
    why = "an odd number of words";
    return false;
  }
  for (size_t at = 0; at < words.size(); at += 2) {
    const uint64_t header = words[at + 1];
    const Instruction instruction{words[at], static_cast<uint32_t>(header), static_cast<uint8_t>(header >> 32),
                                  static_cast<uint8_t>(header >> 40), static_cast<uint16_t>(header >> 48)};
    if (instruction.opcode == kOpcodeBlock && instruction.flag == 0) {
      blocks.push_back({instruction.operand >> 32, at, 2, {}});
      continue;
    }
    if (blocks.empty()) {
      why = "an instruction before the first block";
      return false;
    }
    blocks.back().instructions.push_back(instruction);
    blocks.back().words += 2;
  }
  return true;
}

// ---- The sessions ---------------------------------------------------------------------------------

// What a step's commits leave in a gain block's word.
struct Expected {
  bool known = false;
  uint64_t word = 0;
};

// A block of a session's compile as its requests began and filled it.
struct Block {
  uint64_t step = 0;
  std::multiset<std::pair<uint16_t, uint8_t>> marks; // trigger, event and ready instructions
  bool mayWrite = false;                             // a request that may snoop writes or polls
  bool gainsUnknown = false;                         // a commit to a gain block the model cannot name
  std::map<Register, Expected> gains;                // the last commit's word of each gain block
  // The engine registers its requests set (answered 0 or a warning, on its list's own engine), each
  // by the value the last of them asked (unknown where the model cannot read it from the request).
  std::map<Register, Expected> asks;
};

// What the single-ended multimeter (id 266) has staged for direct requests: its input and its
// sample count, each where the model saw the last request that staged it.
struct MeterStaged {
  bool inputKnown = false, countKnown = false;
  uint32_t input = 0, count = 0;
};
MeterStaged meterStaged;
// The ADC's full scale requested for direct applies, as its code, where the model saw the request.
struct FullScaleStaged {
  bool known = false;
  uint32_t code = 0;
};
FullScaleStaged fullScaleStaged;

struct Deployed {
  bool known = false;
  bool direct = false; // deployed outside a compile of its session (into the hardware's settings)
  uint64_t word = 0;
  uint64_t sequence = 0;
};

struct Session {
  const void* context = nullptr;
  bool followed = true;
  // The list engine's subsystem, kUnbound, or kUnnamed for one the model cannot name.
  int list = kUnbound;
  bool compiled = false;  // a compile started since the bind: the program is its own
  bool compiling = false;
  bool played = true;     // the last compile played back (or not to be)
  bool asked = false;     // asked for the program in this step
  std::vector<Block> blocks;
  std::map<uint32_t, std::pair<bool, Register>> gains; // digital-gain index: named, block
  std::map<uint32_t, Deployed> deployed;
  // Digital-offset and equalizer index: the ADC chip's block (true), or another one the model can
  // name.
  std::map<uint32_t, bool> offsets;
  std::map<uint32_t, bool> firs;
  // The list settings it deployed last since its bind (both words, as the engine's register packs
  // them), when it deployed any.
  bool listSettings = false;
  uint64_t listSettingsWord = 0;
  // Lists it initiated that may be the one running, by subsystem (all: one it cannot name).
  std::set<int> owns;
  bool ownsAny = false;
  // Its last initiate, where it answered 0 alone with the board's list engine running: the
  // engine's subsystem (-1: none such) and its initiate and abort counts just after. While they
  // stand (the device not restarted, reset or reloaded since), the list running is the one this
  // session initiated, whether the model still follows the sessions or not: no initiate or abort
  // of any session reached the engine since.
  int initiatedOn = -1;
  uint64_t initiates = 0;
  uint64_t aborts = 0;
  // Its initiate of this step started the list it compiled: the step's end takes the program that
  // list plays (playing) on the board at every step's end while it runs, as the engine does on each
  // trigger.
  bool playsAtStepEnd = false;
  std::vector<uint64_t> playing;
  // The blocks of the compile whose program it plays, as the compile's requests filled them.
  std::vector<Block> playingBlocks;
  // An initiate of it that may have left it initiated, since it opened or its last abort outside a
  // compile that answered 0.
  bool mayBeInitiated = false;

  static constexpr int kUnbound = -1;
  static constexpr int kUnnamed = -2;
};

struct Epoch {
  uint32_t generation = 0, starts = 0;
  uint64_t reloads = 0;
  bool operator==(const Epoch&) const = default;
};

class Model {
public:
  Session& session(int file, const kalsim::user::File& on) {
    Session& s = sessions_[file];
    if (s.context != on.context()) {
      s = Session{};
      s.context = on.context();
    }
    return s;
  }
  Session* find(int file) { return file >= 0 && static_cast<size_t>(file) < kMost ? &sessions_[file] : nullptr; }
  void unfollow(Session& s) {
    s.followed = false;
    s.ownsAny = true;
    // Its deploys are no longer seen, nor what it stages on the multimeter.
    everyDeploy();
    meterStaged = MeterStaged{};
    fullScaleStaged = FullScaleStaged{};
  }
  void unfollowAll() {
    for (Session& s : sessions_) unfollow(s);
  }
  void reset() {
    meterStaged = MeterStaged{};
    fullScaleStaged = FullScaleStaged{};
    for (Session& s : sessions_) s = Session{};
    deploys_.clear();
    engineRegisters.clear();
    epochKnown_ = false;
  }
  // A deploy to that gain block (or, unnamed, to any) moved its working settings.
  uint64_t deploy(const Register* block) {
    ++sequence_;
    if (block != nullptr) {
      deploys_[*block] = sequence_;
    } else {
      everyDeploy();
    }
    return sequence_;
  }
  bool lastDeployTo(const Register& block, uint64_t sequence) const {
    const auto found = deploys_.find(block);
    return found != deploys_.end() && found->second == sequence && sequence > anyDeploy_;
  }
  // Where the device restarted, reset or reloaded since the last look, every session's work was
  // invalidated: none is followed, and no list runs as one's own.
  void follow(board::Board& board, const nQX9713K000::tDeviceRfVyr& device) {
    if (!moved(board, device)) return;
    unfollowAll();
    for (Session& s : sessions_) s.initiatedOn = -1;
  }
  // Moves the epoch; true when the device restarted, reset or reloaded since the last look.
  bool moved(board::Board& board, const nQX9713K000::tDeviceRfVyr& device) {
    const Epoch now{device.getGeneration(), device.getStartCount(), board.reload().reloads()};
    const bool changed = epochKnown_ && !(now == epoch_);
    epoch_ = now;
    epochKnown_ = true;
    return changed;
  }

  static constexpr size_t kMost = kInputFiles;
  Session sessions_[kMost];
  // The engine-register model: what each engine register must hold after the last direct request
  // that wrote it answered 0 (kEngineWrites).
  std::map<Register, uint64_t> engineRegisters;
  // Each list engine's initiate count just before the harness's thread sent its last initiate.
  std::map<int, uint64_t> initiatesBefore;

private:
  void everyDeploy() { anyDeploy_ = ++sequence_; }
  std::map<Register, uint64_t> deploys_;
  uint64_t sequence_ = 0;
  uint64_t anyDeploy_ = 0;
  Epoch epoch_;
  bool epochKnown_ = false;
};
Model model;

std::string describe(int file, const Session& s) {
  std::string text = "session " + std::to_string(file) + ", blocks";
  for (const Block& block : s.blocks) {
    text += " [step " + std::to_string(block.step);
    for (const auto& [opcode, number] : block.marks) text += " " + std::to_string(opcode) + ":" + std::to_string(number);
    if (block.mayWrite) text += " writes";
    text += "]";
  }
  return text;
}

std::string describe(const ProgramBlock& block) {
  char text[64];
  std::snprintf(text, sizeof text, "step %llu:", static_cast<unsigned long long>(block.step));
  std::string out = text;
  for (const Instruction& instruction : block.instructions) {
    std::snprintf(text, sizeof text, " %u/%u@%u:%#llx", instruction.opcode, instruction.flag, instruction.address,
                  static_cast<unsigned long long>(instruction.operand));
    out += text;
  }
  return out;
}

// A block of the program could be the session's own block: its step, its trigger, event and ready
// instructions among those the session's requests added there, writes and polls only where it
// sent a request that may make them.
bool own(const ProgramBlock& block, const Block& session) {
  if (block.step != session.step) return false;
  std::multiset<std::pair<uint16_t, uint8_t>> left = session.marks;
  for (const Instruction& instruction : block.instructions) {
    switch (instruction.opcode) {
      case kOpcodeBlock: break; // a filler
      case kOpcodeWaitForTrigger:
      case kOpcodeGenerateEvent:
      case kOpcodeReadyForTrigger: {
        const auto mark = left.find({instruction.opcode, static_cast<uint8_t>(instruction.operand >> 32 & 0xF)});
        if (mark == left.end()) return false;
        left.erase(mark);
        break;
      }
      default:
        if (!session.mayWrite) return false;
        break;
    }
  }
  return true;
}

// (1) for a program fetched on a session: its blocks, in order, are blocks of the session's compile.
void checkOwn(int file, const Session& s, const std::vector<uint64_t>& words, const char* how) {
  ++checks.programs;
  if (!s.compiled) {
    if (!words.empty()) {
      broken("a session that compiled nothing is shown a program",
             std::string(how) + ", session " + std::to_string(file) + ", " + std::to_string(words.size()) + " words");
    }
    return;
  }
  std::vector<ProgramBlock> blocks;
  std::string why;
  if (!parse(words, blocks, why)) broken("a program fetched on a session is malformed", why);
  size_t next = 0;
  for (const ProgramBlock& block : blocks) {
    while (next < s.blocks.size() && !own(block, s.blocks[next])) ++next;
    if (next == s.blocks.size()) {
      broken("a program holds an instruction its own session's requests did not add",
             std::string(how) + ", " + describe(file, s) + "; the program's block " + describe(block));
    }
    ++next;
  }
}

// Whether the board's list engine of the subsystem runs the program whole: every instruction is for
// its subsystem (a commit to another engine's block during the compile compiles to one for that
// subsystem, which the engine refuses), and every access lies inside an element of it (a snooped
// bus map's access compiles to its bus offset inside the map's element; one past every element's
// registers the engine refuses).
bool runsWhole(const std::vector<ProgramBlock>& blocks, uint8_t subsystem, board::Board& board) {
  const board::fpga::Element& tree = board.fpga().engine().tree();
  for (const ProgramBlock& block : blocks) {
    for (const Instruction& instruction : block.instructions) {
      if (instruction.opcode != kOpcodeBlock && instruction.subsystem != 0 && instruction.subsystem != subsystem) {
        return false;
      }
      const bool touches = instruction.opcode == kOpcodeWrite || instruction.opcode == kOpcodePoll ||
                           instruction.opcode == kOpcodeStatusCheck;
      if (touches && !holds(tree, subsystem, instruction.address)) return false;
    }
  }
  return true;
}

// (2) for a compile the session stopped, played back block by block over a copy of the registers
// it touches: once a step committed a known word to a gain block, every later step leaves there
// the word its own last commit gave. The first such step is not judged (a commit of the word the
// block's shadow holds writes nothing, and the board may hold another, as when an earlier
// compile's list never ran): the copy takes the word from it on, as the compile did.
void checkPlayback(int file, const Session& s, const std::vector<uint64_t>& words, board::Board& board) {
  if (s.list < 0) return;
  std::vector<ProgramBlock> blocks;
  std::string why;
  if (!parse(words, blocks, why) || blocks.size() != s.blocks.size()) return;
  for (size_t index = 0; index < blocks.size(); ++index) {
    if (blocks[index].step != s.blocks[index].step) return;
  }
  const uint8_t subsystem = static_cast<uint8_t>(s.list);
  board::fpga::ListEngine* onBoard = board.fpga().listEngines().engine(subsystem);
  if (onBoard == nullptr) return;
  // A program the engine refuses part of is not this check's to judge.
  if (!runsWhole(blocks, subsystem, board)) return;
  // A list engine of its own over a copy of the registers the program touches.
  board::fpga::InstructionEngine engine(board.fpga().engine().tree());
  board::fpga::ListEngine list(engine, subsystem, onBoard->base());
  {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board.fpga().lock());
    for (const ProgramBlock& block : blocks) {
      for (const Instruction& instruction : block.instructions) {
        if (instruction.opcode == kOpcodeBlock || instruction.subsystem != subsystem) continue;
        engine.poke(subsystem, instruction.address, board.fpga().engine().peek(subsystem, instruction.address));
      }
    }
  }
  // Each gain block's word as the compile's own steps left it, and whether a step before this one
  // set it.
  struct Known {
    Expected word;
    bool set = false;
  };
  std::map<Register, Known> now;
  bool compared = false;
  for (size_t index = 0; index < blocks.size(); ++index) {
    const board::fpga::ListEngine::RunResult run = list.run(&words[blocks[index].first], blocks[index].words);
    if (!run.ok) {
      broken("a compiled list does not play back",
             describe(file, s) + "; step " + std::to_string(blocks[index].step) + ": " + run.error);
    }
    if (s.blocks[index].gainsUnknown) now.clear();
    std::set<Register> adopted;
    for (const auto& [block, expected] : s.blocks[index].gains) {
      Known& known = now[block];
      if (expected.known && !(known.set && known.word.known) && block.subsystem == subsystem) {
        engine.poke(subsystem, block.address, expected.word);
        adopted.insert(block);
      }
      known = {expected, true};
    }
    for (const auto& [block, known] : now) {
      if (!known.word.known || block.subsystem != subsystem || adopted.count(block) != 0) continue;
      compared = true;
      const uint64_t word = engine.peek(subsystem, block.address);
      if (word != known.word.word) {
        char text[160];
        std::snprintf(text, sizeof text, "; after step %llu (block %zu) the gain word at %#llx is %#llx, its commit gave %#llx",
                      static_cast<unsigned long long>(blocks[index].step), index,
                      static_cast<unsigned long long>(block.address), static_cast<unsigned long long>(word),
                      static_cast<unsigned long long>(known.word.word));
        broken("a compiled list does not play back to the registers its steps committed", describe(file, s) + text);
      }
    }
  }
  if (compared) ++checks.playbacks;
}

// Each list engine whose list the harness ran to its end: its initiate and abort counts then. Until
// an initiate or an abort reaches the engine, the driver may not yet know that list ended (nobody
// read its end), so its status checks may still stand under it.
std::map<int, std::pair<uint64_t, uint64_t>> ranToEnd;

bool ranToItsEnd(const board::fpga::ListEngine& engine) {
  const auto found = ranToEnd.find(engine.subsystem());
  return found != ranToEnd.end() && found->second == std::pair{engine.initiateCount(), engine.abortCount()};
}

// (10) for a program played on the board: each engine register its compile's requests set (answered
// 0 or a warning, on the list's own engine) holds, just after the pass, what the last of those
// requests in the program asked, whoever wrote the register between the compile's start and the
// pass. A program relies on nothing it did not write itself, so it writes every value its compile
// asked; one that trusted its copy of the card would leave another client's write there. The
// program's blocks are taken in their order, each as the compile's request filled it: a step set
// again opens a block of its own, which writes only what its own requests asked. Only where the
// program's blocks are the compile's one for one.
void checkCompiledValues(const Session& s, const std::vector<ProgramBlock>& blocks, const board::fpga::ListEngine& engine,
                         board::Board& board) {
  if (blocks.size() != s.playingBlocks.size()) return;
  std::map<Register, Expected> expected;
  for (size_t index = 0; index < blocks.size(); ++index) {
    if (blocks[index].step != s.playingBlocks[index].step) return;
    for (const auto& [target, asked] : s.playingBlocks[index].asks) expected[target] = asked;
  }
  for (const auto& [target, asked] : expected) {
    if (!asked.known) continue;
    const uint64_t value = asked.word;
    ++checks.compiledValues;
    const uint64_t word = board.fpga().engine().peek(target.subsystem, target.address);
    if (word != value) {
      char text[200];
      std::snprintf(text, sizeof text, "list of subsystem %d: register %llu holds %#llx after the pass, the compile asked %#llx",
                    static_cast<int>(engine.subsystem()), static_cast<unsigned long long>(target.address),
                    static_cast<unsigned long long>(word), static_cast<unsigned long long>(value));
      broken("a played program left another value in an engine register its compile set", text);
    }
  }
}

// The list a session's initiate started, played on the board's list engine as it does on a trigger,
// at every step's end while it runs: its writes reach the engine's registers, and through its bus
// elements the converters and the IQ cards, behind the driver's records of what it wrote (a direct
// request between the initiate and a pass among them). The list runs on until an abort, a close,
// another session's initiate or a reload ends it, or until a pass the input makes its last (toEnd):
// that one runs it to its end, and the engine stops with its done bit set, which nobody reads. The
// next direct request after the end must put its own value there (the engine-register and ADC
// rules). Only a list still the session's (no initiate or abort reached the engine since) and one
// the engine runs whole; false once it is not, or once it ran to its end.
bool playOnBoard(const Session& s, board::Board& board, bool toEnd) {
  if (s.list < 0 || s.initiatedOn != s.list) return false;
  std::vector<ProgramBlock> blocks;
  std::string why;
  const uint8_t subsystem = static_cast<uint8_t>(s.list);
  if (!parse(s.playing, blocks, why) || !runsWhole(blocks, subsystem, board)) return false;
  kalsim::activity::notify();
  std::lock_guard<std::recursive_mutex> guard(board.fpga().lock());
  board::fpga::ListEngine* engine = board.fpga().listEngines().engine(subsystem);
  if (engine == nullptr || !engine->running() || engine->initiateCount() != s.initiates ||
      engine->abortCount() != s.aborts || !(toEnd ? engine->run(s.playing) : engine->play(s.playing)).ok) {
    return false;
  }
  ++checks.listsPlayed;
  checkCompiledValues(s, blocks, *engine, board);
  if (!toEnd) return true;
  ++checks.listsRunToEnd;
  ranToEnd[subsystem] = {engine->initiateCount(), engine->abortCount()};
  return false;
}

// (4) for a commit a followed session's request answered 0 outside a compile, with list settings it
// deployed: the engine's settings register holds them. Only where every session of the input is
// followed (none has a request on another thread) and none compiles on that engine.
void checkSettings(int file, const Session& s, board::Board& board) {
  for (const Session& other : model.sessions_) {
    if (other.context == nullptr) continue;
    if (!other.followed || other.list == Session::kUnnamed || (other.compiling && other.list == s.list)) return;
  }
  kalsim::activity::notify();
  std::lock_guard<std::recursive_mutex> guard(board.fpga().lock());
  const board::fpga::ListEngine* engine = board.fpga().listEngines().engine(static_cast<uint8_t>(s.list));
  if (engine == nullptr) return;
  ++checks.settings;
  const uint64_t word = engine->value(board::fpga::ListEngine::kSettings);
  if (word != s.listSettingsWord) {
    char text[160];
    std::snprintf(text, sizeof text, "session %d, the list engine of subsystem %d holds settings %#llx, its deploy gave %#llx",
                  file, s.list, static_cast<unsigned long long>(word), static_cast<unsigned long long>(s.listSettingsWord));
    broken("a list commit did not write the list settings its own session deployed", text);
  }
}

// (5) for a direct engine request a followed session's request answered 0 outside its own compile:
// the model learns what the engine's register must hold, and the register holds it. Looked at as
// it answers, only where nothing else of the input runs beside it (another thread's request may
// write the register): sessions the model no longer follows write nothing meanwhile, stale ones
// nothing at all. A list that runs is judged too: on the board it plays only at a step's end (the
// harness's pass, as a trigger would), never inside the request, so the card holds what the request
// asked even where that list played before it and may play again after.
void checkEngineRegister(int file, const char* operation, const Register& target, uint64_t value, board::Board& board) {
  model.engineRegisters[target] = value;
  kalsim::activity::notify();
  std::lock_guard<std::recursive_mutex> guard(board.fpga().lock());
  bool listRuns = false;
  for (const auto& list : board.fpga().listEngines().engines()) listRuns = listRuns || list->running();
  ++checks.engineRegisters;
  if (listRuns) ++checks.engineRegistersBesideList;
  const uint64_t word = board.fpga().engine().peek(target.subsystem, target.address);
  if (word != model.engineRegisters[target]) {
    char text[200];
    std::snprintf(text, sizeof text, "session %d, %s: register %llu of subsystem %d holds %#llx, the request gave %#llx",
                  file, operation, static_cast<unsigned long long>(target.address), target.subsystem,
                  static_cast<unsigned long long>(word), static_cast<unsigned long long>(model.engineRegisters[target]));
    broken("a direct engine request that answered 0 left another value in its register", text);
  }
}

// The ADC's digital offset as a block of the deploy model (no engine register stands for it).
const Register kAdcOffsetBlock{0xFF, kAdcOffsetLow};

// What the ADC chip's two blocks hold staged for the next direct commit: one copy for every
// session that is not compiling (a compile's deploys stay in its list's place), the last direct
// deploy of any session, in the deploy model's order; unknown where the model could not read it.
// Offset: {I, Q}; FIR: the 96 raw taps, set by set.
const Register kAdcFirBlock{0xFF, kAdcFirBankX};
struct AdcStaged {
  uint64_t sequence = 0;
  bool known = false;
  std::vector<int64_t> raw;
};
std::map<Register, AdcStaged> adcStaged;

// A deploy to one of the ADC chip's blocks, or to an index the model cannot name, that answered
// `ok`. A refused one stages nothing.
void stageAdc(const Register& adcBlock, Session& s, bool ok, bool known, std::vector<int64_t> raw) {
  if (!ok || (s.followed && s.compiling)) return;
  AdcStaged& staged = adcStaged[adcBlock];
  staged.sequence = model.deploy(&adcBlock);
  // A session not followed may be compiling.
  staged.known = known && s.followed;
  staged.raw = std::move(raw);
}

// The staged values a direct commit of the block writes, or null where the model does not know them
// (a deploy it could not read since, or none since the device last restarted or reset).
const AdcStaged* adcStagedFor(const Register& adcBlock) {
  const auto found = adcStaged.find(adcBlock);
  if (found == adcStaged.end() || !found->second.known || !model.lastDeployTo(adcBlock, found->second.sequence)) return nullptr;
  return &found->second;
}

// Whether the chip is known: no list runs. A list that played and ended leaves the chip as it wrote
// it, and the driver's next direct commit writes what it asks over that (the driver forgets what it
// wrote when a list ends).
bool adcChipKnown(board::Board& board) {
  for (const auto& list : board.fpga().listEngines().engines()) {
    if (list->running()) return false;
  }
  return true;
}

// (5) for the ADC chip's digital offset: a direct commit (message 1) that answered 0 outside a
// compile leaves on the chip the Q offset (or its negation) staged for direct commits, whoever
// deployed it, whatever another session's compile staged, committed or wrote before.
void checkAdcOffset(int file, const AdcStaged& staged, board::Board& board) {
  kalsim::activity::notify();
  std::lock_guard<std::recursive_mutex> guard(board.fpga().lock());
  if (!adcChipKnown(board)) return;
  ++checks.engineRegisters;
  const int64_t q = staged.raw[1];
  const uint32_t held = (board.converters().adcRegister(kAdcOffsetHigh) & 3u) << 8 | board.converters().adcRegister(kAdcOffsetLow);
  const int64_t negated = -q > 511 ? 511 : -q;
  if (held != (static_cast<uint64_t>(q) & 0x3FF) && held != (static_cast<uint64_t>(negated) & 0x3FF)) {
    char text[200];
    std::snprintf(text, sizeof text, "session %d, digitaloffset_sendMessage: the ADC chip holds offset %#x, the deploy gave %lld",
                  file, held, static_cast<long long>(q));
    broken("a direct commit of the ADC's digital offset that answered 0 left another offset on the chip", text);
  }
}

// (5) for the ADC chip's FIR filter: a direct commit (message 0) that answered 0 outside a compile
// leaves in the banks from 0xE00 the taps staged for direct commits: set 1 in the X bank, set 3 or
// its negation (saturated) in the Y bank.
void checkAdcFir(int file, const AdcStaged& staged, board::Board& board) {
  kalsim::activity::notify();
  std::lock_guard<std::recursive_mutex> guard(board.fpga().lock());
  if (!adcChipKnown(board)) return;
  ++checks.engineRegisters;
  const auto tapAt = [&](uint32_t bank, uint32_t n) {
    return static_cast<uint32_t>(board.converters().adcRegister(bank + 2 * n) |
                                 board.converters().adcRegister(bank + 2 * n + 1) << 8);
  };
  bool plain = true, negated = true;
  std::string why;
  for (uint32_t n = 0; n < kAdcFirTaps; ++n) {
    const int64_t x = staged.raw[kAdcFirTaps + n];
    const int64_t y = staged.raw[3 * kAdcFirTaps + n];
    const int64_t minusY = -y > 32767 ? 32767 : -y;
    if (tapAt(kAdcFirBankX, n) != (static_cast<uint64_t>(x) & 0xFFFF) && why.empty()) {
      why = "X tap " + std::to_string(n) + " is " + std::to_string(tapAt(kAdcFirBankX, n)) + ", the deploy gave " + std::to_string(x);
    }
    plain = plain && tapAt(kAdcFirBankY, n) == (static_cast<uint64_t>(y) & 0xFFFF);
    negated = negated && tapAt(kAdcFirBankY, n) == (static_cast<uint64_t>(minusY) & 0xFFFF);
  }
  if (why.empty() && !plain && !negated) {
    why = "Y tap 0 is " + std::to_string(tapAt(kAdcFirBankY, 0)) + ", the deploy gave " + std::to_string(staged.raw[3 * kAdcFirTaps]);
  }
  if (!why.empty()) {
    broken("a direct commit of the ADC's FIR filter that answered 0 left other taps on the chip",
           "session " + std::to_string(file) + ", equalizer_sendMessage: " + why);
  }
}

// The engine register a request the model knows writes, and the value it asks; false for another
// request, or one that writes no value the model can read from it (known, where given: the
// register is named, and the value is one the model can read).
bool engineWriteOf(const qxclient::OperationRecord& record, const std::vector<uint8_t>& request, board::Board& board,
                   Register& target, uint64_t& value, bool* known = nullptr) {
  const EngineWrite* write = nullptr;
  for (const EngineWrite& candidate : kEngineWrites) {
    if (std::strcmp(record.name, candidate.operation) == 0) write = &candidate;
  }
  if (write == nullptr) return false;
  const board::fpga::Element* engine = follow(board.fpga().engine().tree(), {{write->engineUID, 0}});
  if (engine == nullptr) return false;
  const int64_t asked = static_cast<int64_t>(field(record, request, write->value));
  target = Register{engine->subsystem, write->address};
  value = static_cast<uint64_t>(asked);
  const bool readable = !write->positiveOnly || asked >= 1;
  if (known != nullptr) {
    *known = readable;
    return true;
  }
  return readable;
}

void checkEngineWrite(int file, const qxclient::OperationRecord& record, const std::vector<uint8_t>& request,
                      board::Board& board) {
  Register target{};
  uint64_t value = 0;
  if (engineWriteOf(record, request, board, target, value)) checkEngineRegister(file, record.name, target, value, board);
}

// The program of a session as it fetches it; false when refused.
bool fetch(kalsim::user::File& file, std::vector<uint64_t>& words) {
  const Reply size = call(file, "listmode_getBufferSizeInElements", {});
  if (!size.ok) return false;
  uint32_t count = 0;
  std::memcpy(&count, size.response.data(), 4);
  words.assign(count, 0);
  if (count == 0) return true;
  const Reply contents = call(file, "listmode_getBufferContents",
                              {{"buffer", reinterpret_cast<uint64_t>(words.data())}, {"capacity", count}});
  return contents.ok;
}

bool deviceRuns(const nQX9713K000::tDeviceRfVyr& device) {
  using Core = nQX9713K000::nQXAPAL000::tDeviceCore;
  return device.getState() == Core::kPnPStateReady && device.getIOGate() == Core::kIOGateOpen;
}

// (6): on every list engine of the board that runs no list, the status checks of its subsystem read
// their register.
void checkStatusChecks(board::Board& board, const nQX9713K000::tDeviceRfVyr& device) {
  ListModeRegisterReadResources* reads = device.getListModeReadResources();
  if (reads == nullptr) return;
  struct Idle {
    uint8_t subsystem;
    uint64_t initiates;
  };
  std::vector<Idle> idle;
  {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board.fpga().lock());
    for (const auto& engine : board.fpga().listEngines().engines()) {
      if (!engine->running() && !ranToItsEnd(*engine)) idle.push_back({engine->subsystem(), engine->initiateCount()});
    }
  }
  for (const Idle& engine : idle) {
    nQXAPALS100::tStatus status;
    const StatusRegisterCheck::StatusRegisterCheckPool* pool =
        reads->getStatusRegisterCheckPoolStore().getPool(engine.subsystem, status);
    if (pool == nullptr) continue;
    for (uint32_t index = 0; index < StatusRegisterCheck::StatusRegisterCheckPool::kCheckCount; ++index) {
      const StatusRegisterCheck::StatusRegisterCheckWithRedirection* check = pool->getCheck(index);
      if (check != nullptr && check->isListInitiated()) {
        broken("a status check stays under a list on an engine that runs none",
               "subsystem " + std::to_string(engine.subsystem) + ", check " + std::to_string(index) + ", " +
                   std::to_string(engine.initiates) + " initiates");
      }
    }
    if (engine.initiates != 0) ++checks.statusChecks;
  }
}

// (8) for the single-ended multimeter ({0x400, 0, 0}, id 266, its converter's control at 0x22280): a
// direct configure (message 1) that answered 0 outside a compile leaves on the converter the input
// and the sample count staged for direct requests, whatever a list wrote there before it ended.
constexpr uint32_t kMeterControl = 0x22280;
constexpr uint8_t kMeterUid[4] = {0x00, 0x04, 0, 0};
// Its inputs and their selection codes.
constexpr std::pair<uint32_t, uint32_t> kMeterInputs[] = {
    {16, 0x00}, {17, 0x20}, {18, 0x40}, {19, 0x60}, {20, 0x80}, {21, 0xA0}, {22, 0xC0},
    {23, 0xE8}, {24, 0xE9}, {25, 0xEA}, {26, 0xEB}, {27, 0xEC}, {28, 0xED}, {29, 0xEE},
    {30, 0xF0}, {31, 0xF1}, {32, 0xF2}, {33, 0xF3}, {34, 0xF4}, {35, 0xF5}, {36, 0xF6}};

// The records of `count` units of `unit` bytes a request's address field points at in the arena,
// where the harness placed them; null where they are not all there.
const uint8_t* recordsAt(const qxclient::OperationRecord& record, const std::vector<uint8_t>& request,
                         const std::vector<uint8_t>& memory, const char* address, uint64_t count, uint64_t unit) {
  const uint64_t offset = field(record, request, address) % kArenaSize;
  const uint64_t bytes = count * unit;
  if (count == 0 || count > 64) return nullptr;
  const uint64_t at = bytes + offset <= kArenaSize ? offset : 0;
  return at + bytes <= memory.size() ? &memory[at] : nullptr;
}

// The multimeter's staging requests: the one setting of its own a followed session sends outside a
// compile stages it; any other may have staged who knows what.
void stageMeter(const qxclient::OperationRecord& record, const std::vector<uint8_t>& request,
                const std::vector<uint8_t>& memory, bool input, const Session& s, bool ok) {
  const uint64_t count = field(record, request, "count");
  const uint8_t* setting = recordsAt(record, request, memory, "settings", count, 8);
  // {value, uid} for an input, {uid, count} for a sample count. A request of several settings that
  // names the multimeter in any of them stages it too.
  bool names = false;
  for (uint64_t index = 0; setting != nullptr && index < count; ++index) {
    const uint8_t* uid = setting + index * 8 + (input ? 4 : 0);
    names = names || std::memcmp(uid, kMeterUid, 4) == 0;
  }
  const bool own = names && count == 1;
  if (ok && s.followed && !s.compiling && own) {
    uint32_t value = 0;
    std::memcpy(&value, input ? setting : setting + 4, 4);
    (input ? meterStaged.input : meterStaged.count) = value;
    (input ? meterStaged.inputKnown : meterStaged.countKnown) = true;
  } else if (names || !ok || setting == nullptr || !s.followed || s.compiling) {
    (input ? meterStaged.inputKnown : meterStaged.countKnown) = false;
  }
}

void checkMeter(int file, const qxclient::OperationRecord& record, const std::vector<uint8_t>& request,
                const std::vector<uint8_t>& memory, board::Board& board) {
  const uint8_t* ids = recordsAt(record, request, memory, "componentIds", 1, 4);
  uint32_t id = 0;
  if (ids != nullptr) std::memcpy(&id, ids, 4);
  if (id != kMeterId || field(record, request, "count") != 1 || !meterStaged.inputKnown || !meterStaged.countKnown) return;
  const auto code = std::find_if(std::begin(kMeterInputs), std::end(kMeterInputs),
                                 [](const std::pair<uint32_t, uint32_t>& each) { return each.first == meterStaged.input; });
  if (code == std::end(kMeterInputs)) return;
  kalsim::activity::notify();
  std::lock_guard<std::recursive_mutex> guard(board.fpga().lock());
  if (!adcChipKnown(board)) return;
  ++checks.meters;
  const board::IqCards::ConverterSetting held = board.iqCards().converterSetting(kMeterControl);
  if (held.count != (meterStaged.count & 0xFF) || held.selection != code->second << 16) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "session %d, IQConfigV1_sendMessage: the converter holds count %u and selection %#x, staged were "
                  "count %u and input %u",
                  file, held.count, held.selection, meterStaged.count & 0xFF, meterStaged.input);
    broken("a direct configure of the multimeter that answered 0 left another setting on its converter", text);
  }
}

// (9) for the ADC's full scale ({1, 72, 0}, applied by key 7): a direct apply (message 1) of that
// key alone that answered 0 outside a compile leaves on the chip (register 0x690, bits 0-3) the
// code of the full scale requested for direct applies, whatever a list wrote there before it ended.
constexpr uint8_t kFullScaleUid[4] = {1, 0, 72, 0};
constexpr uint32_t kFullScaleRegister = 0x690;
uint32_t fullScaleCode(uint32_t value) {
  static constexpr std::pair<uint32_t, uint32_t> kCodes[] = {{1000, 8}, {1300, 11}, {1500, 13}, {1600, 14}, {1700, 15}, {1800, 0}};
  for (const auto& [most, code] : kCodes) {
    if (value <= most) return code;
  }
  return 1;
}

void stageFullScale(const qxclient::OperationRecord& record, const std::vector<uint8_t>& request,
                    const std::vector<uint8_t>& memory, const Session& s, bool ok) {
  const uint8_t* setting = recordsAt(record, request, memory, "record", 1, 8);
  const bool own = setting != nullptr && std::memcmp(setting, kFullScaleUid, 4) == 0;
  if (ok && s.followed && !s.compiling && own) {
    uint32_t value = 0;
    std::memcpy(&value, setting + 4, 4);
    fullScaleStaged = {true, fullScaleCode(value)};
  } else if (own || !ok || setting == nullptr || !s.followed || s.compiling) {
    fullScaleStaged = FullScaleStaged{};
  }
}

void checkFullScale(int file, const qxclient::OperationRecord& record, const std::vector<uint8_t>& request,
                    const std::vector<uint8_t>& memory, board::Board& board) {
  const uint8_t* keys = recordsAt(record, request, memory, "primitiveIds", 1, 4);
  uint32_t key = 0;
  if (keys != nullptr) std::memcpy(&key, keys, 4);
  if (key != 7 || field(record, request, "count") != 1 || !fullScaleStaged.known) return;
  kalsim::activity::notify();
  std::lock_guard<std::recursive_mutex> guard(board.fpga().lock());
  if (!adcChipKnown(board)) return;
  ++checks.fullScales;
  const uint32_t held = board.converters().adcRegister(kFullScaleRegister) & 0xF;
  if (held != fullScaleStaged.code) {
    char text[200];
    std::snprintf(text, sizeof text, "session %d, BasecardConfigV1_sendMessage: the ADC chip holds full-scale code %u, the request gave %u",
                  file, held, fullScaleStaged.code);
    broken("a direct apply of the ADC's full scale that answered 0 left another full scale on the chip", text);
  }
}

} // namespace

ListChecks listChecks() { return checks; }

ListSessions& listSessions() {
  static ListSessions sessions;
  return sessions;
}

void ListSessions::answered(int file, const kalsim::user::File& on, const char* name, const std::vector<uint8_t>& request,
                            const std::vector<uint8_t>& memory, bool hasStatus, int32_t status, uint32_t first,
                            board::Board& board, const nQX9713K000::tDeviceRfVyr& device, bool alone) {
  model.follow(board, device);
  if (model.find(file) == nullptr || !on.isOpen()) return;
  Session& s = model.session(file, on);
  const Classified operation = operationOf(name);
  const qxclient::OperationRecord& record = *operation.record;
  if (record.interface != 0) return;
  // The caller's error comes back untouched: nothing ran.
  uint16_t statusSize = 0;
  const int32_t callerStatus = fieldOf(record, "status", false, &statusSize);
  const int32_t passedIn = hasStatus ? static_cast<int32_t>(valueAt(request, callerStatus, statusSize)) : 0;
  if (passedIn < 0) return;
  const bool ok = hasStatus && status >= 0;
  if (!hasStatus && operation.op != Op::kOther) {
    // What it did is not known.
    model.unfollow(s);
    return;
  }
  if (operation.op == Op::kAbort && alone && s.followed && s.compiling && !s.mayBeInitiated && s.list != Session::kUnbound &&
      !answerLost) {
    ++checks.compileAborts;
    // It does nothing, so it answers what its caller passed in: 0, or the caller's warning.
    if (status != passedIn) {
      broken("an abort inside its own compile of a session not initiated answered other than its caller's status",
             describe(file, s) + ", status " + std::to_string(status) + ", the caller's " + std::to_string(passedIn));
    }
  }
  // An initiate outside a compile leaves the session initiated whatever it answered.
  if (operation.op == Op::kInitiate && (ok || !s.compiling)) s.mayBeInitiated = true;
  if (operation.op == Op::kAbort && ok && !s.compiling) s.mayBeInitiated = false;
  Block* block = s.compiling && !s.blocks.empty() ? &s.blocks.back() : nullptr;
  if (std::strncmp(name, "IQConfigV1_", 11) == 0) {
    const bool input = std::strcmp(name, "IQConfigV1_setSwitches") == 0;
    const bool message = std::strcmp(name, "IQConfigV1_sendMessage") == 0;
    const uint64_t type = message ? field(record, request, "messageType") : 0;
    if (input || std::strcmp(name, "IQConfigV1_setNumSamples") == 0) {
      stageMeter(record, request, memory, input, s, ok);
    } else if (!message || (type != 1 && type != 2)) {
      // A reset message, or another request of the cards: the staged settings may be the defaults.
      meterStaged = MeterStaged{};
    }
    if (message && type == 1 && alone && ok && status == 0 && s.followed && !s.compiling && block == nullptr) {
      checkMeter(file, record, request, memory, board);
    }
  }
  if (std::strcmp(name, "BasecardConfigV1_setAdcFullScale") == 0) stageFullScale(record, request, memory, s, ok);
  if (std::strcmp(name, "BasecardConfigV1_sendMessage") == 0 && field(record, request, "messageType") == 1 && alone && ok &&
      status == 0 && s.followed && !s.compiling && block == nullptr) {
    checkFullScale(file, record, request, memory, board);
  }
  switch (operation.op) {
    case Op::kListBind:
      if (ok) {
        const board::fpga::Element* element = bound(board, record, request, memory);
        const bool named = element != nullptr &&
                           std::find(std::begin(kListEngineUIDs), std::end(kListEngineUIDs), element->uid) !=
                               std::end(kListEngineUIDs);
        s.list = named ? element->subsystem : Session::kUnnamed;
        s.listSettings = false;
        s.initiatedOn = -1;
      }
      return;
    case Op::kStart:
      if (ok) {
        s.compiled = s.compiling = true;
        s.played = false;
        s.blocks.assign(1, Block{});
      } else if (!s.compiling) {
        // A start that failed may leave an empty list of its own: an empty first block.
        if (!s.compiled) s.blocks.assign(1, Block{});
        s.compiled = true;
      }
      return;
    case Op::kStop:
      if (s.compiling && hasStatus) {
        s.compiling = false;
        s.played = s.played || !ok;
      }
      return;
    case Op::kStep:
      if (ok && s.compiling) {
        Block next;
        next.step = field(record, request, "step");
        // Step 0 restores the settings deployed before the compile, which may write.
        next.mayWrite = next.step == 0;
        s.blocks.push_back(next);
      }
      return;
    case Op::kWaitForTrigger:
    case Op::kGenerateEvent:
    case Op::kReadyForTrigger:
      if (ok && block != nullptr) {
        const uint16_t opcode = operation.op == Op::kWaitForTrigger   ? kOpcodeWaitForTrigger
                                : operation.op == Op::kGenerateEvent ? kOpcodeGenerateEvent
                                                                     : kOpcodeReadyForTrigger;
        const uint64_t number = field(record, request, operation.op == Op::kGenerateEvent ? "event" : "trigger");
        block->marks.insert({opcode, static_cast<uint8_t>(number & 0xF)});
      }
      return;
    case Op::kSize:
      s.asked = true;
      if (ok && s.followed && !s.compiled && s.list != Session::kUnbound) {
        ++checks.programs;
        if (first != 0) {
          broken("a session that compiled nothing is shown a program",
                 "its own size request, session " + std::to_string(file) + ", " + std::to_string(first) + " words");
        }
      }
      return;
    case Op::kContents:
      s.asked = true;
      return;
    case Op::kInitiate:
      // Inside the session's own compile it goes into the program: it starts no list, and the list
      // running (if any) stays whoever's it was.
      if (s.followed && s.compiling) {
        if (block != nullptr) block->mayWrite = true;
        return;
      }
      s.initiatedOn = -1;
      if (ok && alone && s.list >= 0) {
        kalsim::activity::notify();
        std::lock_guard<std::recursive_mutex> guard(board.fpga().lock());
        const board::fpga::ListEngine* engine = board.fpga().listEngines().engine(static_cast<uint8_t>(s.list));
        // Only an initiate that reached the engine while it ran started its list: one inside a
        // compile of a session the model does not follow reaches none, and another thread's
        // initiate, parked or racing, moved the count before this one was sent.
        const auto before = model.initiatesBefore.find(s.list);
        const bool started = engine != nullptr && before != model.initiatesBefore.end() &&
                             engine->initiateCount() != before->second;
        if (started && engine->running()) {
          s.initiatedOn = s.list;
          s.initiates = engine->initiateCount();
          s.aborts = engine->abortCount();
          s.playsAtStepEnd = s.followed && s.compiled;
        }
      }
      if (s.list < 0) {
        if (s.list == Session::kUnnamed) s.ownsAny = true;
      } else if (ok) {
        s.owns.insert(s.list);
        // The list running is this session's now, unless the model does not follow the session and
        // saw no list start: its initiate may have gone into a compile's program, and the list that
        // runs stays whoever's it was.
        for (Session& other : model.sessions_) {
          if (&other != &s && other.followed && (s.followed || s.initiatedOn == s.list)) other.owns.erase(s.list);
        }
      } else {
        s.owns.insert(s.list);
      }
      if (block != nullptr) block->mayWrite = true;
      return;
    case Op::kAbort:
      if (ok && s.list >= 0) s.owns.erase(s.list);
      if (block != nullptr) block->mayWrite = true;
      return;
    case Op::kGainBind:
      if (ok) {
        const board::fpga::Element* element = bound(board, record, request, memory);
        const bool named = element != nullptr && element->uid == kGainUID;
        s.gains[first] = {named, named ? Register{element->subsystem, element->baseOffset} : Register{0, 0}};
      }
      if (block != nullptr) block->mayWrite = true;
      return;
    case Op::kGainDeploy:
      if (ok) {
        const uint32_t index = static_cast<uint32_t>(field(record, request, "index"));
        const auto gain = s.gains.find(index);
        const bool named = gain != s.gains.end() && gain->second.first;
        Deployed deployed;
        deployed.sequence = model.deploy(named ? &gain->second.second : nullptr);
        // Only the block's own format passes unchanged into the word.
        deployed.known = named;
        uint64_t word = 0;
        int shift = 0;
        for (const char* number : {"value0", "value1"}) {
          const std::string prefix = number;
          const int64_t raw = static_cast<int64_t>(field(record, request, (prefix + ".raw").c_str()));
          const bool format = field(record, request, (prefix + ".format.signedness").c_str()) == 1 &&
                              field(record, request, (prefix + ".format.wordLength").c_str()) == kGainWordLength &&
                              static_cast<int16_t>(field(record, request, (prefix + ".format.integerWordLength").c_str())) ==
                                  kGainIntegerBits;
          deployed.known = deployed.known && format && raw >= -(int64_t{1} << 23) && raw < (int64_t{1} << 23);
          word |= (static_cast<uint64_t>(raw) & 0xFFFFFF) << shift;
          shift += kGainWordLength;
        }
        deployed.word = word;
        deployed.direct = !s.compiling;
        s.deployed[index] = deployed;
      }
      if (block != nullptr) block->mayWrite = true;
      return;
    case Op::kGainMessage:
      if (block == nullptr && alone && hasStatus && status == 0 && !s.compiling && s.followed) {
        // A direct commit (message 1) of the pair its own session deployed last, with no deploy to
        // the block since: the block's gain register holds the pair's word.
        const uint32_t index = static_cast<uint32_t>(field(record, request, "index"));
        const auto gain = s.gains.find(index);
        const auto deployed = s.deployed.find(index);
        if (static_cast<int32_t>(field(record, request, "message")) == 1 && gain != s.gains.end() && gain->second.first &&
            deployed != s.deployed.end() && deployed->second.known && deployed->second.direct &&
            model.lastDeployTo(gain->second.second, deployed->second.sequence)) {
          checkEngineRegister(file, record.name, gain->second.second, deployed->second.word, board);
        }
      }
      if (block != nullptr) {
        block->mayWrite = true;
        const uint32_t index = static_cast<uint32_t>(field(record, request, "index"));
        const int32_t message = static_cast<int32_t>(field(record, request, "message"));
        const auto gain = s.gains.find(index);
        if (gain == s.gains.end()) return; // no kernel session: refused
        if (!gain->second.first) {
          if (ok) block->gainsUnknown = true;
          return;
        }
        const Register target = gain->second.second;
        const auto deployed = s.deployed.find(index);
        Expected expected;
        // Message 1 commits what this session deployed last, unless another deploy to the block
        // came since; a failed commit or another message leaves the word unknown.
        if (ok && message == 1 && deployed != s.deployed.end() && deployed->second.known &&
            model.lastDeployTo(target, deployed->second.sequence)) {
          expected = {true, deployed->second.word};
        } else if (message != 1 && message != 2 && !ok) {
          return; // refused before it touched the block
        }
        block->gains[target] = expected;
      }
      return;
    case Op::kOffsetBind:
    case Op::kFirBind:
      if (ok) {
        std::map<uint32_t, bool>& indices = operation.op == Op::kOffsetBind ? s.offsets : s.firs;
        const board::fpga::Element* element = bound(board, record, request, memory);
        if (element == nullptr) {
          indices.erase(first);
        } else {
          indices[first] = element->uid == kAdcBasebandUID;
        }
      }
      if (block != nullptr) block->mayWrite = true;
      return;
    case Op::kOffsetDeploy: {
      const auto offset = s.offsets.find(static_cast<uint32_t>(field(record, request, "index")));
      // The ADC's block, or one the model cannot name.
      if (offset == s.offsets.end() || offset->second) {
        bool known = offset != s.offsets.end();
        std::vector<int64_t> raw;
        for (const char* number : {"value0", "value1"}) {
          const std::string prefix = number;
          raw.push_back(static_cast<int64_t>(field(record, request, (prefix + ".raw").c_str())));
          const bool format = field(record, request, (prefix + ".format.signedness").c_str()) == 1 &&
                              field(record, request, (prefix + ".format.wordLength").c_str()) == kAdcOffsetWordLength &&
                              static_cast<int16_t>(field(record, request, (prefix + ".format.integerWordLength").c_str())) ==
                                  kAdcOffsetIntegerBits;
          known = known && format && raw.back() >= -512 && raw.back() < 512;
        }
        stageAdc(kAdcOffsetBlock, s, ok, known, std::move(raw));
      }
      if (block != nullptr) block->mayWrite = true;
      return;
    }
    case Op::kFirDeploy: {
      const auto fir = s.firs.find(static_cast<uint32_t>(field(record, request, "index")));
      if (fir == s.firs.end() || fir->second) {
        // The coefficients where the harness placed them in the arena (the request sizes them).
        const uint64_t count = field(record, request, "count");
        const uint64_t offset = field(record, request, "coefficients") % kArenaSize;
        const uint64_t at = offset + kAdcFirSets * kAdcFirTaps * kNumberSize <= kArenaSize ? offset : 0;
        bool known = fir != s.firs.end() && count == kAdcFirSets * kAdcFirTaps &&
                     at + count * kNumberSize <= memory.size();
        std::vector<int64_t> raw;
        for (uint64_t n = 0; known && n < count; ++n) {
          const uint8_t* number = &memory[at + n * kNumberSize];
          int64_t value = 0;
          int16_t integerBits = 0;
          std::memcpy(&value, number, 8);
          std::memcpy(&integerBits, number + 10, 2);
          known = number[8] == 1 && number[9] == 16 && integerBits == 1 && value >= -32768 && value < 32768;
          raw.push_back(value);
        }
        stageAdc(kAdcFirBlock, s, ok, known, std::move(raw));
      }
      if (block != nullptr) block->mayWrite = true;
      return;
    }
    case Op::kOffsetMessage:
    case Op::kFirMessage: {
      const bool offsets = operation.op == Op::kOffsetMessage;
      const int32_t commit = offsets ? 1 : 0;
      if (block == nullptr && alone && hasStatus && status == 0 && !s.compiling && s.followed &&
          static_cast<int32_t>(field(record, request, "message")) == commit) {
        const std::map<uint32_t, bool>& indices = offsets ? s.offsets : s.firs;
        const auto bound = indices.find(static_cast<uint32_t>(field(record, request, "index")));
        const AdcStaged* staged = adcStagedFor(offsets ? kAdcOffsetBlock : kAdcFirBlock);
        if (bound != indices.end() && bound->second && staged != nullptr) {
          if (offsets) {
            checkAdcOffset(file, *staged, board);
          } else {
            checkAdcFir(file, *staged, board);
          }
        }
      }
      if (block != nullptr) block->mayWrite = true;
      return;
    }
    case Op::kListDeploy:
      if (ok && s.list >= 0) {
        s.listSettings = true;
        s.listSettingsWord = (field(record, request, "setting0") & 0xFFFFFFFF) | field(record, request, "setting1") << 32;
      }
      if (block != nullptr) block->mayWrite = true;
      return;
    case Op::kListCommit:
      if (block != nullptr) block->mayWrite = true;
      if (ok && !s.compiling && s.list >= 0 && s.listSettings) {
        checkSettings(file, s, board);
      }
      return;
    case Op::kEngineWrite:
      if (block != nullptr) block->mayWrite = true;
      if (alone && hasStatus && status == 0 && !s.compiling && s.followed) checkEngineWrite(file, record, request, board);
      // Inside the compile, what it asks goes into the program whatever else runs beside it: another
      // session's request writes the card, never this program.
      if (ok && block != nullptr && s.followed) {
        Register target{};
        uint64_t value = 0;
        bool known = false;
        if (engineWriteOf(record, request, board, target, value, &known) && static_cast<int>(target.subsystem) == s.list) {
          block->asks[target] = Expected{known, value};
        }
      }
      return;
    case Op::kListOther:
    case Op::kGainOther:
    case Op::kOther:
      if (block != nullptr) block->mayWrite = true;
      return;
  }
}

void ListSessions::sending(const char* operation, board::Board& board) {
  if (operationOf(operation).op != Op::kInitiate) return;
  model.initiatesBefore.clear();
  kalsim::activity::notify();
  std::lock_guard<std::recursive_mutex> guard(board.fpga().lock());
  for (const auto& engine : board.fpga().listEngines().engines()) {
    model.initiatesBefore[engine->subsystem()] = engine->initiateCount();
  }
}

void ListSessions::offThread(int file, const kalsim::user::File& on) {
  if (model.find(file) != nullptr) model.unfollow(model.session(file, on));
}

void ListSessions::afterStep(uint8_t action, bool quiet, bool endsLists, kalsim::user::File* files, size_t fileCount,
                             board::Board& board, const nQX9713K000::tDeviceRfVyr& device) {
  model.follow(board, device);
  for (size_t file = 0; file < fileCount && file < Model::kMost; ++file) {
    // A session closed in the step (its rival's close): the file opens a fresh one next.
    if (!files[file].isOpen()) model.sessions_[file] = Session{};
  }
  // Requests and closes that run beside the harness's thread, and transitions. A request whose
  // answer was lost ran on the harness's thread: the model took it as refused, or stopped following
  // its session where it cannot tell what it did.
  static constexpr uint8_t kFollowed[] = {kNoAction, kRouteProgrammed, kListCompiled, kAllocationFails, kPark,
                                          kRaiseIrqs, kRacingRequest,  kNotifier,     kAnswerLost};
  if (action < kActions && std::find(std::begin(kFollowed), std::end(kFollowed), action) == std::end(kFollowed)) {
    model.unfollowAll();
  }
  const bool checkable = quiet && deviceRuns(device);
  // Sessions with a compile of their own first, then those that asked for a program.
  for (const bool compiled : {true, false}) {
    for (size_t file = 0; file < fileCount && file < Model::kMost; ++file) {
      Session& s = model.sessions_[file];
      if (!checkable || !s.followed || s.list == Session::kUnbound || !files[file].isOpen() ||
          s.context != files[file].context() || s.compiled != compiled || (!compiled && !s.asked)) {
        continue;
      }
      std::vector<uint64_t> words;
      if (!fetch(files[file], words)) continue;
      checkOwn(static_cast<int>(file), s, words, "fetched at the step's end");
      if (s.compiled && !s.compiling && !s.played) {
        s.played = true;
        checkPlayback(static_cast<int>(file), s, words, board);
      }
      if (s.playsAtStepEnd) {
        s.playing = words;
        s.playingBlocks = s.compiling ? std::vector<Block>{} : s.blocks;
      }
    }
  }
  for (Session& s : model.sessions_) {
    s.asked = s.playsAtStepEnd = false;
    if (!s.playing.empty() && !(checkable && playOnBoard(s, board, endsLists))) s.playing.clear();
  }
  if (checkable) checkStatusChecks(board, device);
}

void ListSessions::close(size_t file, kalsim::user::File* files, bool quiet, board::Board& board,
                         const nQX9713K000::tDeviceRfVyr& device) {
  model.follow(board, device);
  Session* s = model.find(static_cast<int>(file));
  const bool quietHere = quiet && s != nullptr && s->context == files[file].context();
  // Every engine followed: the session's own model tells which lists it may own.
  const bool followed = quietHere && s->followed && !s->ownsAny;
  // Each engine but those whose list the session may own, and those whose running list a session's
  // last initiate left there (the board's counts tell, whether the model follows the sessions or
  // not): the closed session's own list, or another session's.
  struct Seen {
    uint8_t subsystem;
    bool running;
    uint64_t aborts;
    bool own;
  };
  std::vector<Seen> before;
  if (quietHere) {
    kalsim::activity::notify();
    std::lock_guard<std::recursive_mutex> guard(board.fpga().lock());
    for (const auto& engine : board.fpga().listEngines().engines()) {
      int initiator = -1;
      for (size_t k = 0; k < Model::kMost; ++k) {
        const Session& r = model.sessions_[k];
        if (r.initiatedOn == engine->subsystem() && engine->running() && engine->initiateCount() == r.initiates &&
            engine->abortCount() == r.aborts && files[k].isOpen() && r.context == files[k].context()) {
          initiator = static_cast<int>(k);
        }
      }
      const bool own = initiator == static_cast<int>(file);
      if (initiator >= 0 || (followed && s->owns.count(engine->subsystem()) == 0)) {
        before.push_back({engine->subsystem(), engine->running(), engine->abortCount(), own});
      }
    }
  }
  const bool bound = followed && s->list >= 0;
  files[file].close();
  if (s != nullptr) *s = Session{};
  if (before.empty()) return;
  kalsim::activity::notify();
  std::lock_guard<std::recursive_mutex> guard(board.fpga().lock());
  bool beside = false;
  bool own = false;
  for (const Seen& seen : before) {
    board::fpga::ListEngine* engine = board.fpga().listEngines().engine(seen.subsystem);
    const std::string where = "session " + std::to_string(file) + ", the list engine of subsystem " +
                              std::to_string(seen.subsystem) + (engine->running() ? " still runs" : " stopped") +
                              ", aborts " + std::to_string(seen.aborts) + " -> " + std::to_string(engine->abortCount());
    if (seen.own) {
      own = true;
      if (engine->running() || engine->abortCount() == seen.aborts) {
        broken("a close left running the list its own session initiated", where);
      }
      continue;
    }
    beside = beside || seen.running;
    if (engine->running() != seen.running || engine->abortCount() != seen.aborts) {
      broken(seen.running ? "a close aborted the list another session initiated"
                          : "a close strobed the abort of a list engine whose list it did not initiate",
             where);
    }
  }
  if (beside) ++checks.closesBeside;
  if (own) ++checks.ownCloses;
  if (bound || beside || own) ++checks.closes;
}

void ListSessions::inputEnd() { model.reset(); }

} // namespace qxdevfuzz
