// The FPGA as the FPGA sessions reach it: attributes, bitstream download with the wait for the
// personality to leave reset, reset and abort, register and block access through the FPGA window,
// the DMA FIFO table, the host-memory-buffer block, the peer-to-peer endpoints and the flash
// requests. It knows three registers of the loaded personality (control, reset, host-memory-buffer
// block), which a configure-personality request names.
//
// Locks: the session layer holds the FPGA lock around every operation, as the writer for download,
// reset and abort and as a reader otherwise. Block transfers of all sessions are serialised by the
// block mutex; single register accesses take no lock; the FIFO operations rely on the FIFO
// manager's and each FIFO's mutexes, and act with the owner generation their lookup found.
#pragma once

#include <stdint.h>

#include "fpga_interface/board/board_soft_vexl.h"
#include "fpga_interface/fifo/fpga_fifo.h"
#include "fpga_interface/hmb/hmb_manager.h"
#include "fpga_interface/personality/personality_policies.h"
#include "fpga_interface/personality/personality_records.h"
#include "platform/device/event_descriptor.h"
#include "platform/device/user_memory_map.h"
#include "platform/dma/page_list.h"
#include "platform/status/status.h"
#include "platform/sync/mutex.h"
#include "register_access/io_accessor.h"

namespace qxvyr {
class Session;
}

namespace qxvyr::kernel {

class Fpga {
public:
  enum Attribute : uint32_t { kAttributeSupportsReset = 48, kAttributeRefusalCode = 84 };
  // How long the personality may stay in reset: after a download, after a reset pulse.
  static constexpr uint64_t kDownloadResetLimitMs = 2499;
  static constexpr uint64_t kResetPulseLimitMs = 24;
  static constexpr uint64_t kResetPollSleepUs = 2000;
  // A block write goes out in chunks of this many elements.
  static constexpr uint32_t kElementsPerChunk = 10;

  // The board's window accessor, FIFO factory and endpoint manager; the shared refusal code cell.
  Fpga(wqtvyr::BoardSoftVexl* board, SignatureRegisterCommon* signature, StampedCode* refusalCode,
       nQXAPALS100::tStatus& status);
  // Destroys the FIFO table, the host-memory-buffer manager and the personality's peer-to-peer
  // endpoints (the endpoint manager is the board's and stays).
  virtual ~Fpga();
  Fpga(const Fpga&) = delete;
  Fpga& operator=(const Fpga&) = delete;

  // Attribute 48 (read only) and 84; any other gives -63196 and reads 0xFFFFFFFF.
  virtual uint32_t getAttribute(uint32_t id, nQXAPALS100::tStatus& status);
  virtual void setAttribute(uint32_t id, uint32_t value, nQXAPALS100::tStatus& status, StampedSet* set = nullptr);
  // What the board would refuse of the bitstream before loading it (its size); touches nothing.
  void checkBitstream(const nQX9713K000::nQXAPAL000::tPageList& bitstream, nQXAPALS100::tStatus& status);
  virtual void download(const nQX9713K000::nQXAPAL000::tPageList& bitstream, nQXAPALS100::tStatus& status);
  virtual void reset(nQXAPALS100::tStatus& status);
  virtual void abort(nQXAPALS100::tStatus& status);
  // Whether each block the set names lies wholly in the FPGA window, on a 32-bit boundary (one not
  // named is kNotPresent): the offsets come from a client's personality.
  bool registerSetFits(const CommonRegisterSet& registers);
  virtual void setCommonRegisterSet(const CommonRegisterSet& registers, nQXAPALS100::tStatus& status);
  virtual void readBlock(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t width, uint32_t stride,
                         nQXAPALS100::tStatus& status);
  // In chunks of width x 10 bytes, reading the reset register between chunks so that the posted
  // writes drain. Width 0 gives -52005.
  virtual void writeBlock(uint32_t offset, const uint8_t* buffer, uint32_t byteCount, uint32_t width, uint32_t stride,
                          nQXAPALS100::tStatus& status);
  virtual uint32_t read32(uint32_t offset, nQXAPALS100::tStatus& status);
  virtual void write32(uint32_t offset, uint32_t value, nQXAPALS100::tStatus& status);
  // 0 when the window may not be mapped into a process.
  virtual uint32_t getMemoryMappedIoWindowSize(nQXAPALS100::tStatus& status);
  // -52003 for a window that may not be mapped, or a mapping of another size.
  virtual void mapToUser(const nQX9713K000::nQXAPAL000::tEventDescriptor& context,
                         nQX9713K000::nQXAPAL000::tUserMemoryMap& map, nQXAPALS100::tStatus& status);
  virtual void createPersonalityResources(const FifoInfoList& fifos, nQXAPALS100::tStatus& status);
  virtual void releasePersonalityResources(nQXAPALS100::tStatus& status);
  // Which of the personality's resources exist: the FIFO table, the host-memory-buffer manager, the
  // peer-to-peer endpoints. An open that fails destroys those it made (that did not exist before it)
  // and leaves those of the personality already open. Under the FPGA lock held as the writer.
  struct PersonalityResources {
    bool fifos;
    bool hostMemory;
    bool endpoints;
  };
  PersonalityResources getPersonalityResources() const;
  void releasePersonalityResourcesMadeSince(const PersonalityResources& before);
  // The FIFO operations reserve a free entry for the owner on their way; claimed (when given) tells
  // whether this call reserved it, and which reservation of the entry that was.
  virtual void unlockFifoBuffer(uint64_t client, const Session* session, uint32_t index, nQXAPALS100::tStatus& status,
                                FifoClaim* claimed);
  virtual void startFifo(uint64_t client, const Session* session, uint32_t index, nQXAPALS100::tStatus& status,
                         FifoClaim* claimed);
  virtual void stopFifo(uint64_t client, const Session* session, uint32_t index, nQXAPALS100::tStatus& status,
                        FifoClaim* claimed);
  virtual void deployFifoSettings(const nQX9713K000::nQXAPAL000::tEventDescriptor& context, uint64_t client,
                                  const Session* session, uint32_t index, const FifoSettingsRecord& settings,
                                  nQXAPALS100::tStatus& status, FifoClaim* claimed);
  virtual uint64_t acquireFifoBytes(uint64_t client, const Session* session, uint32_t index, uint64_t count,
                                    uint32_t timeoutMs, bool& timedOut, nQXAPALS100::tStatus& status,
                                    FifoClaim* claimed);
  virtual void releaseFifoBytes(uint64_t client, const Session* session, uint32_t index, uint64_t count,
                                nQXAPALS100::tStatus& status, FifoClaim* claimed);
  virtual void unreserveFifo(uint64_t client, const Session* session, uint32_t index, nQXAPALS100::tStatus& status);
  virtual void unreserveSessionFifos(uint64_t client, const Session* session, nQXAPALS100::tStatus& status);
  // Both cover every FIFO of the object, whichever session holds it, until the aborts are cleared.
  // abortFifoWaits stops each FIFO once its waiter has left; interruptFifoWaits only ends the waits,
  // and every FIFO runs on with its bytes in flight: for a writer that keeps the image.
  virtual void abortFifoWaits(int32_t code, nQXAPALS100::tStatus& status);
  virtual void interruptFifoWaits(int32_t code);
  // Peer-to-peer endpoints, through the board's endpoint manager: created and then registered with
  // the stream kernel, unregistered around every download and reset, their streams disabled by an
  // abort. A board without a manager does nothing here, and its id and mapping give -63193.
  virtual void createP2PEndpoints(const FifoInfoList& fifos, nQXAPALS100::tStatus& status);
  virtual void destroyP2PEndpoints(nQXAPALS100::tStatus& status);
  virtual uint32_t getP2PEndpointId(uint32_t fifo, nQXAPALS100::tStatus& status);
  virtual void mapP2PEndpoint(const nQX9713K000::nQXAPAL000::tEventDescriptor& context,
                              nQX9713K000::nQXAPAL000::tUserMemoryMap& map, uint32_t fifo,
                              nQXAPALS100::tStatus& status);
  virtual void unmapP2PEndpoint(uint32_t fifo, const nQX9713K000::nQXAPAL000::tUserMemoryMap& map,
                                nQXAPALS100::tStatus& status);
  virtual void downloadToFlash(const uint8_t* image, uint32_t size, nQXAPALS100::tStatus& status);
  virtual void setFlashAutoloadMode(uint32_t mode, nQXAPALS100::tStatus& status);
  virtual uint32_t getFlashAutoloadMode(nQXAPALS100::tStatus& status);
  virtual void clearFlash(nQXAPALS100::tStatus& status);
  virtual HMBManager* getHMBManager();
  virtual void quiesce(nQXAPALS100::tStatus& status);
  virtual void resume(nQXAPALS100::tStatus& status);
  virtual void resetFpga(nQXAPALS100::tStatus& status);
  virtual void abortFpga(nQXAPALS100::tStatus& status);

  uint32_t getControlRegister() const { return controlRegister_; }
  uint32_t getResetRegister() const { return resetRegister_; }
  uint32_t getHmbRegister() const { return hmbRegister_; }
  FpgaFifoManager& getFifoManager() { return fifos_; }
  kernel::IIoAccessor* getWindow() const { return window_; }

private:
  // Polls the reset register until bit 0 is clear or more than limitMs have passed; true when the
  // personality is still in reset afterwards.
  bool stillInReset(uint64_t limitMs, nQXAPALS100::tStatus& status);
  // The FIFO of an owner's entry, or null (an error, or an entry without a DMA FIFO), with its owner
  // generation then.
  FpgaFifo* fifo(uint64_t client, const Session* session, uint32_t index, uint64_t& owner,
                 nQXAPALS100::tStatus& status, FifoClaim* claimed);

  uint32_t controlRegister_ = kNotPresent;
  uint32_t resetRegister_ = kNotPresent;
  uint32_t hmbRegister_ = kNotPresent;
  SignatureRegisterCommon* signature_;
  nQX9713K000::nQXAPAL000::tMutex blockMutex_;
  wqtvyr::BoardSoftVexl* board_;
  kernel::IIoAccessor* window_;
  FpgaFifoManager fifos_;
  P2PEndpointManager* endpoints_;
  StampedCode* refusalCode_;
  HMBManager* hmb_ = nullptr;
};

} // namespace qxvyr::kernel
