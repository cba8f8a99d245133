// Raw access for a user-mode VISA implementation to the board's PCI address spaces: the six BARs
// (spaces 0 to 5) and the configuration space (space 6), in blocks of 1-, 2-, 4- or 8-byte items.
// Its codes are the VISA standard's.
//
// The first initialize builds the space table from the PCI record and maps the memory spaces; the
// finalize that brings the use count back to 0 unmaps them. Each caller keeps its own count of the
// initializes it holds: a finalize undoes only the caller's own, and release gives back what a
// closing session still holds, so one session never unmaps spaces another uses.
//
// Locks: initialize, finalize and release hold the dispatcher's own mutex; getSpaceInfo and the
// block transfers take none: the request handlers hold the device's ioctl mutex around them, and
// let it go between two pieces of a block (so another client's finalize may come in between).
#pragma once

#include <stdint.h>

#include "platform/device/event_descriptor.h"
#include "platform/pci/pci_device.h"
#include "platform/status/status.h"
#include "platform/sync/mutex.h"
#include "request_interface/visa_pieces.h"

namespace nQX9713K000 {

enum tVisaStatusCode : int64_t {
  kVisaNotInitialized = static_cast<int32_t>(0xBFFF003Au), // no initialize in force (or none held)
  kVisaInvalidSpace = static_cast<int32_t>(0xBFFF004Eu),   // index above 6, or a space of type 0
  kVisaUnaligned = static_cast<int32_t>(0xBFFF0070u),      // offset not a multiple of the width
  kVisaInvalidMode = static_cast<int32_t>(0xBFFF0078u),    // mode word other than 0 and all ones
  kVisaInvalidWidth = static_cast<int32_t>(0xBFFF007Bu),   // width not served on the space
  kVisaInvalidLength = static_cast<int32_t>(0xBFFF0083u),  // offset or items outside the space
};

class VisaDispatcher {
public:
  enum tSpaceType : uint32_t {
    kSpaceNone = 0,
    kSpaceMemory = 1,
    kSpaceIo = 2,
    kSpaceConfiguration = 3,
  };
  static constexpr uint32_t kBarCount = 6;
  static constexpr uint32_t kConfigurationSpace = 6;
  static constexpr uint32_t kSpaceCount = 7;
  static constexpr uint32_t kModeDefault = 0;
  static constexpr uint32_t kModeAllOnes = 0xFFFFFFFFu;
  // The most items one piece of a block moves: a block holds the device for one piece at a time.
  static constexpr uint64_t kPieceItems = 65536;

  struct tSpace {
    uint32_t type;
    uint64_t base;          // physical address, first port, or 0
    uint64_t size;          // bytes
    uint64_t accessAddress; // kernel address of a mapped memory space
    uint64_t mapping;       // the kernel mapping to undo; 0 when none
    uint64_t mappingArgument;
  };

  // -52000 when the mutex cannot be created.
  VisaDispatcher(nQXAPAL000::tPCIDevice* device, nQXAPALS100::tStatus& status);
  // Undoes every mapping still made, whatever the count.
  ~VisaDispatcher();
  VisaDispatcher(const VisaDispatcher&) = delete;
  VisaDispatcher& operator=(const VisaDispatcher&) = delete;

  // One more use, counted in held on success; the first builds the table and maps the memory spaces
  // (-52000 when a mapping fails: nothing stays mapped, nothing is counted).
  void initialize(uint32_t& held, nQXAPALS100::tStatus& status);
  // Gives back one of the caller's uses: 0xBFFF003A, nothing changed, when it holds none.
  void finalize(uint32_t& held, nQXAPALS100::tStatus& status);
  // What finalize would refuse, with nothing given back.
  void checkFinalize(uint32_t held, nQXAPALS100::tStatus& status);
  // Gives back every use the caller still holds (a closing session).
  void release(uint32_t& held);

  void getSpaceInfo(uint8_t space, uint16_t& type, uint64_t& base, uint64_t& size, nQXAPALS100::tStatus& status);
  // count items of width bytes between the space at offset (every item at offset when increment is
  // 0) and the caller's buffer, in pieces of at most kPieceItems items through one kernel buffer.
  // between runs between two pieces; after it the space must still be in force and mapped
  // (0xBFFF003A otherwise). An error ends the block at its piece: the pieces before it moved.
  void readBlock(const nQXAPAL000::tEventDescriptor& descriptor, uint8_t space, uint64_t offset, uint32_t width,
                 uint8_t increment, uint64_t buffer, uint64_t count, uint32_t mode, nQXAPALS100::tStatus& status,
                 const tBetweenPieces* between = nullptr);
  // The configuration space is not written: -52002.
  void writeBlock(const nQXAPAL000::tEventDescriptor& descriptor, uint8_t space, uint64_t offset, uint32_t width,
                  uint8_t increment, uint64_t buffer, uint64_t count, uint32_t mode, nQXAPALS100::tStatus& status,
                  const tBetweenPieces* between = nullptr);

  // For tests and diagnostics.
  int32_t getOpenCount() const { return __atomic_load_n(&openCount_, __ATOMIC_SEQ_CST); }
  const tSpace& getSpace(uint32_t index) const { return spaces_[index]; }

private:
  void buildTable();
  bool mapSpaces(nQXAPALS100::tStatus& status);
  void unmapSpaces();
  // Steps shared by both transfers: in force, mode, space, range and size. The space's entry, or
  // null with the status set.
  const tSpace* admit(uint8_t space, uint64_t offset, uint32_t width, uint8_t increment, uint64_t count,
                      uint32_t mode, bool write, nQXAPALS100::tStatus& status);
  // False (with -52008) when a port or configuration access failed; the transfer ends there.
  bool readItem(const tSpace& space, uint64_t address, uint32_t width, uint8_t* item, nQXAPALS100::tStatus& status);
  bool writeItem(const tSpace& space, uint64_t address, uint32_t width, const uint8_t* item,
                 nQXAPALS100::tStatus& status);
  // Between two pieces: the caller's step, then the space still in force and mapped.
  bool nextPiece(const tSpace& space, const tBetweenPieces* between, nQXAPALS100::tStatus& status);

  nQXAPAL000::tPCIDevice* device_;
  tSpace spaces_[kSpaceCount];
  int32_t openCount_;
  nQXAPAL000::tMutex mutex_;
};

} // namespace nQX9713K000
