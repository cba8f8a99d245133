// The instrument FPGA's instruction side: numbered subsystems (0 to 255) of 64-bit registers,
// the elements that own them, and the subsystem directory published in subsystem 0. The register
// port and the instruction FIFOs execute their instructions here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace board::fpga {

// One element of the FPGA's tree as the board is built with it. Children of the root may live in
// other subsystems; the children of any other element share its subsystem.
struct Element {
  std::string name;
  uint16_t uid = 0;
  uint8_t instance = 0;
  uint16_t version = 1;
  uint16_t oldestCompatibleVersion = 0;
  uint8_t subsystem = 0;
  uint64_t baseOffset = 0;
  uint64_t registerCount = 0x100; // 64-bit registers at baseOffset .. baseOffset + registerCount - 1
  std::vector<Element> children;
  // What registers hold after reset, as (offset from baseOffset, value); the others hold 0.
  std::vector<std::pair<uint64_t, uint64_t>> presets;
};

// The directory as subsystem 0 publishes it. Raw 64-bit values, so that a test can publish a
// malformed one.
struct DirectoryElement {
  uint64_t uid = 0;
  uint64_t version = 0;
  uint64_t oldestCompatibleVersion = 0;
  uint64_t instance = 0;
  uint64_t childCount = 0;
  uint64_t baseOffset = 0;
};
struct DirectoryRecord {
  uint64_t subsystem = 0;
  std::vector<DirectoryElement> elements;
  // When set, address 6 reads this instead of the number of elements.
  bool overrideElementCount = false;
  uint64_t elementCount = 0;
};
struct Directory {
  uint64_t signature = 0x6EA04;
  uint64_t format = 2ull | (2ull << 32); // version bits 0-31, oldest compatible 32-63
  std::vector<DirectoryRecord> records;
  bool overrideRecordCount = false;
  uint64_t recordCount = 0;
  // Reads of the ready flag that return 0 before it reads 1, after reset and after every release.
  uint32_t readyDelayReads = 0;
  bool neverReady = false;
};

// The directory of a tree: one record per subsystem in ascending order, elements in pre-order.
Directory directoryOf(const Element& root);
// The tree the board carries unless told otherwise: the root in subsystem 0, the generation and
// acquisition engines (subsystems 1 and 2) with their register blocks, list engines, timer blocks,
// bus contexts, synchronisation blocks and DSP blocks, the shared block with the shared triggers,
// power regulation and the routing matrix, the timer-event block, the accessory FPGA's aux-bus
// control with the accessory window behind it, a third engine with its timer block (subsystem 3), the
// network-analyzer acquisition engine (subsystem 4) and the instruction-FIFO subsystem (element 2412
// holding element 109, subsystem 5).
Element defaultTree();
// The element with that path of (uid, instance) pairs from the root, or null.
const Element* findElement(const Element& root, const std::vector<std::pair<uint16_t, uint8_t>>& path);

// The outcome of one instruction: a failure carries its code in the data, as the FPGA reports it.
struct Outcome {
  bool failed = false;
  uint64_t data = 0;
};

// A block of the FPGA whose registers do more than store their value: once attached to a range of
// a subsystem it answers every instruction on that range. Offsets count from the range's start.
class RegisterDevice {
public:
  virtual ~RegisterDevice() = default;
  virtual Outcome read(uint64_t offset) = 0;
  virtual Outcome write(uint64_t offset, uint64_t data) = 0;
};

class InstructionEngine {
public:
  // The code an access to an address that no element owns fails with.
  static constexpr uint64_t kUnmappedCode = 1;

  explicit InstructionEngine(Element root = defaultTree());
  // Publishes a directory other than the tree's own (the elements' registers stay the tree's).
  void setDirectory(const Directory& directory);
  const Directory& directory() const { return directory_; }
  const Element& tree() const { return root_; }

  Outcome read(uint8_t subsystem, uint64_t address);
  Outcome write(uint8_t subsystem, uint64_t address, uint64_t data);

  // Makes every instruction on that location fail with code (a negative code, 1 or another value).
  void failAt(uint8_t subsystem, uint64_t address, uint64_t code);
  void clearFailures() { failures_.clear(); }

  // Hands the instructions on [first, first + count) of a subsystem to a device (before the plain
  // registers, after injected failures); null detaches whatever device starts at first.
  void attachDevice(uint8_t subsystem, uint64_t first, uint64_t count, RegisterDevice* device);

  // An FPGA reload: every element register takes its power-on value (its preset, else 0) and the
  // directory's selections start over. Injected failures, attached devices and the record of
  // executed instructions stay.
  void reload();

  // Direct access to the element registers, for tests and other models.
  uint64_t peek(uint8_t subsystem, uint64_t address) const;
  void poke(uint8_t subsystem, uint64_t address, uint64_t value);

  struct Executed {
    bool write;
    uint8_t subsystem;
    uint64_t address;
    uint64_t data;
  };
  // Every instruction executed, in order (kept only while recording is on).
  void setRecording(bool on) { recording_ = on; }
  const std::vector<Executed>& executed() const { return executed_; }
  void clearExecuted() { executed_.clear(); }
  uint64_t instructionCount() const { return instructionCount_; }

private:
  Outcome directoryRead(uint64_t address);
  void applyPresets(const Element& element);
  void directoryWrite(uint64_t address, uint64_t data);
  bool owned(uint8_t subsystem, uint64_t address) const;
  void addRanges(const Element& element);

  Element root_;
  Directory directory_;
  struct Range {
    uint8_t subsystem;
    uint64_t first;
    uint64_t count;
  };
  std::vector<Range> ranges_;
  std::map<std::pair<uint8_t, uint64_t>, uint64_t> registers_;
  std::map<std::pair<uint8_t, uint64_t>, uint64_t> failures_;
  struct AttachedDevice {
    uint8_t subsystem;
    uint64_t first;
    uint64_t count;
    RegisterDevice* device;
  };
  std::vector<AttachedDevice> devices_;
  const AttachedDevice* deviceAt(uint8_t subsystem, uint64_t address) const;
  uint64_t recordSelect_ = 0;
  uint64_t elementSelect_ = 0;
  uint32_t readyReads_ = 0;
  bool recording_ = false;
  std::vector<Executed> executed_;
  uint64_t instructionCount_ = 0;
};

} // namespace board::fpga
