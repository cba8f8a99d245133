// The object behind every operation of the FPGA-session interface, one per open. It holds no
// hardware state of its own: it checks that the session is still valid, takes the operation's lock
// and forwards to the device's FPGA object, IRQ handler, host-memory-buffer manager and shared
// policies. It keeps what belongs to one client: the signature of the personality it opened, how
// many personalities it holds, and the code that marks it invalid.
//
// Locks, in the order they are taken: the session mutex (reset, abort, FPGA download), then the
// FPGA lock as a reader or as the writer, then the personality mutex (the open count, the flash
// download's flag, the personalities this session holds; the refusal code is atomic); below them
// the FIFO manager's, a FIFO's and the ISR lock. Reader operations run together; writer operations
// (configure, download, reset, abort, the release that resets the FPGA) run alone. Each of them
// holds off new readers first, then aborts every wait, so that readers blocked in FIFO or IRQ waits
// leave before it waits for them, and no wait starts unaborted in between. A release that only
// counts takes the personality mutex alone; the
// flash requests and the autoload setting check as readers under it: none of them waits for another
// client's wait.
#pragma once

#include <stdint.h>

#include "fpga_interface/fifo/fpga_fifo.h"
#include "fpga_interface/fpga/fpga.h"
#include "fpga_interface/irq/irq_handler.h"
#include "fpga_interface/lock/reader_writer_lock.h"
#include "fpga_interface/personality/configure_personality.h"
#include "fpga_interface/personality/personality_policies.h"
#include "platform/device/event_descriptor.h"
#include "platform/device/user_memory_map.h"
#include "platform/dma/page_list.h"
#include "platform/status/status.h"
#include "platform/sync/mutex.h"

namespace qxvyr {

class Session {
public:
  // Kinds of a mapping identifier (bits 12-15): host memory buffers, peer-to-peer sink windows;
  // any other kind maps the FPGA window.
  static constexpr uint16_t kMapKindHostMemory = 2;
  static constexpr uint16_t kMapKindPeerToPeer = 4;

  // Everything is the device's, shared by its sessions and not owned here.
  Session(kernel::Fpga* fpga, uint32_t* openCount, ReaderWriterLock* lock,
          nQX9713K000::nQXAPAL000::tMutex* sessionMutex, nQX9713K000::nQXAPAL000::tMutex* personalityMutex,
          StampedCode* refusalCode,
          DownloadToFlashProgressCheckerSimple* flashProgress, FpgaDownloadPolicySingleFpgaSession* downloadPolicy,
          OpenFpgaSessionPolicyCommon* openPolicy, IrqHandler* irq, SignatureRegisterCommon* signature);
  // Unless invalid: gives back what it claims on the FPGA object (giveBackClaims).
  virtual ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Every operation takes the status last. An invalid session reports its code (replacing a -52022
  // already in the status); an operation returns at once when the status holds an error, 32-bit
  // results then all ones.
  uint32_t getAttribute32(uint32_t attribute, nQXAPALS100::tStatus& status);
  // The validity check every operation starts with (the code of an invalid session set in the
  // status, as above); true when the operation may go on. For a request handler that looks at its
  // own sizes before it calls the session: an invalid session answers its code before them.
  bool admit(nQXAPALS100::tStatus& status);
  // admit for an invalid code the caller read once.
  static bool admitWith(int32_t invalid, nQXAPALS100::tStatus& status);
  // With set, what the set of a shared value left, for its take-back.
  void setAttribute32(uint32_t attribute, uint32_t value, nQXAPALS100::tStatus& status, StampedSet* set = nullptr);
  bool isSessionValid(nQXAPALS100::tStatus& status);
  // Opens a personality, downloading the bitfile when the FPGA does not run it already; downloaded
  // tells whether it did (set only on success).
  void configurePersonalityWqt(const nQX9713K000::nQXAPAL000::tPageList& bitfile, const CommonRegisterSet& registers,
                               uint32_t headerWord20, uint32_t openFlags, const FifoInfoList& fifos,
                               const Signature& expected, int32_t refusalCode, uint8_t& downloaded,
                               nQXAPALS100::tStatus& status);
  // Gives up the owner's FIFOs and one personality of this session (nothing when it holds none);
  // the last one of the device resets the FPGA when asked. Reports nothing.
  void releasePersonality(uint64_t owner, bool resetWhenLast);
  // Gives up the session's FIFOs, the IRQ wait nodes it reserved (itself or through its waits) and
  // did not unreserve, and every personality it holds, valid or not: the caller knows that the FPGA
  // object it claimed them on is still there. For the close.
  void giveBackClaims();
  // The waits on the FIFOs this session holds end (-50405, or the abort in force), valid or not, as
  // giveBackClaims; other sessions' FIFOs are left alone. For the close, before it waits for the
  // session's requests.
  void endSessionFifoWaits();
  // Allowed while no personality is open, or only this session's.
  void downloadToFpga(const nQX9713K000::nQXAPAL000::tPageList& bitfile, nQXAPALS100::tStatus& status);
  void abortWaits(uint32_t reason, nQXAPALS100::tStatus& status);
  void reset(nQXAPALS100::tStatus& status);
  void abort(nQXAPALS100::tStatus& status);
  // Variant 0 only; the host-memory-buffer manager's client functions.
  void clientFunctionCall(const nQX9713K000::nQXAPAL000::tEventDescriptor& context, int32_t variant, uint32_t function,
                          uint64_t inputAddress, uint64_t inputSize, uint64_t passThrough0, uint64_t passThrough1,
                          nQXAPALS100::tStatus& status);
  void readBlock(uint32_t offset, uint8_t* buffer, uint32_t byteCount, uint32_t width, uint32_t stride,
                 nQXAPALS100::tStatus& status);
  void writeBlock(uint32_t offset, const uint8_t* buffer, uint32_t byteCount, uint32_t width, uint32_t stride,
                  nQXAPALS100::tStatus& status);
  uint32_t read32(uint32_t offset, nQXAPALS100::tStatus& status);
  void write32(uint32_t offset, uint32_t value, nQXAPALS100::tStatus& status);
  uint32_t getMemoryMappedIoWindowSize(nQXAPALS100::tStatus& status);
  void irqNodeReserve(nQXAPALS100::tStatus& status);
  void irqNodeUnreserve(nQXAPALS100::tStatus& status);
  uint32_t waitOnIrqs(uint32_t mask, uint32_t timeoutMs, bool& timedOut, nQXAPALS100::tStatus& status);
  // Each FIFO operation reserves a free entry for the owner on its way; claimed (when given) tells
  // whether this call reserved it, so that a request whose answer does not reach its caller gives it
  // back (giveBackFifoClaim).
  void unlockFifoBuffer(uint64_t owner, uint32_t fifo, nQXAPALS100::tStatus& status, FifoClaim* claimed = nullptr);
  void startFifo(uint64_t owner, uint32_t fifo, nQXAPALS100::tStatus& status, FifoClaim* claimed = nullptr);
  void stopFifo(uint64_t owner, uint32_t fifo, nQXAPALS100::tStatus& status, FifoClaim* claimed = nullptr);
  // All ones of 64 bits (timedOut false) when the status holds an error on entry.
  uint64_t acquireFifoBytes(uint64_t owner, uint32_t fifo, uint64_t count, uint32_t timeoutMs, bool& timedOut,
                            nQXAPALS100::tStatus& status, FifoClaim* claimed = nullptr);
  void releaseFifoBytes(uint64_t owner, uint32_t fifo, uint64_t count, nQXAPALS100::tStatus& status,
                        FifoClaim* claimed = nullptr);
  void unreserveFifo(uint64_t owner, uint32_t fifo, nQXAPALS100::tStatus& status);
  void deployFifoSettings(const nQX9713K000::nQXAPAL000::tEventDescriptor& context, uint64_t owner, uint32_t fifo,
                          const FifoSettingsRecord& settings, nQXAPALS100::tStatus& status,
                          FifoClaim* claimed = nullptr);

  // ---- Taking back what a request did whose answer did not reach its caller ----
  // Each runs as a reader, as the request did, and only on the claims of this session and owner.
  // The entry a FIFO operation reserved on its way, given back.
  void giveBackFifoClaim(uint64_t owner, uint32_t fifo, const FifoClaim& claim);
  // An unreserve in two halves: the FIFO given back at once (its waits end, it stops and lets go of
  // its buffer), the entry freed only once the answer went out (releaseFifoEntry); true when the
  // first half ran.
  bool unreserveFifoKeepingEntry(uint64_t owner, uint32_t fifo, nQXAPALS100::tStatus& status);
  void releaseFifoEntry(uint64_t owner, uint32_t fifo);
  // A FIFO that a start started, stopped again (its next start runs from the beginning): only the
  // run that start began, not one its owner started again since.
  void stopStartedFifo(uint64_t owner, uint32_t fifo, const FifoClaim& start);
  // The IRQ wait nodes the session holds now, and that count brought back: nodes a reserve or a wait
  // added are unreserved, nodes an unreserve took are reserved again. Nothing when the handler freed
  // every node since (its round moved).
  IrqNodeAccount irqNodesHeld();
  void restoreIrqNodes(const IrqNodeAccount& before);
  // An unreserve in two halves: the node set aside (true when one was), then, once the answer went
  // out or failed to, let go or put back as the session held it before.
  bool irqNodeUnreserveSettled(nQXAPALS100::tStatus& status);
  void settleIrqNodeUnreserve(const IrqNodeAccount& before, bool putBack);
  // One personality this session opened, given back as a release without a reset gives it back,
  // FIFOs aside; the shared refusal code returns to before unless another open or client changed it
  // since.
  void takeBackOpen();
  // Attribute 84 back to before unless another client changed it since.
  void restoreRefusalCode(const StampedSet& set);
  int32_t getRefusalCode() const { return refusalCode_->code(); }
  // Refused while a personality is open (the shared refusal code) or a flash download runs
  // (-61252); the download itself runs outside the FPGA lock.
  void downloadToFlash(const uint8_t* image, uint32_t size, nQXAPALS100::tStatus& status);
  void setFlashAutoloadMode(uint32_t mode, nQXAPALS100::tStatus& status);
  uint32_t getFlashAutoloadMode(nQXAPALS100::tStatus& status);
  void clearFlash(nQXAPALS100::tStatus& status);
  uint32_t getP2PEndpointId(uint32_t fifo, nQXAPALS100::tStatus& status);
  // Mapping requests of the session, by the identifier's kind: host memory buffers (2), peer-to-peer
  // sink windows (4, the FIFO number in bits 0-11), otherwise the FPGA window.
  void mapMemory(const nQX9713K000::nQXAPAL000::tEventDescriptor& context,
                 nQX9713K000::nQXAPAL000::tUserMemoryMap& map, nQXAPALS100::tStatus& status);
  void unmapMemory(const nQX9713K000::nQXAPAL000::tEventDescriptor& context,
                   nQX9713K000::nQXAPAL000::tUserMemoryMap& map);
  // Marks the session invalid for good; every later operation reports the code. Requests on other
  // threads of the same session may mark it at the same time.
  void setInvalidStatus(int32_t code) { __atomic_store_n(&invalidCode_, code, __ATOMIC_SEQ_CST); }

  int32_t getInvalidStatus() const { return __atomic_load_n(&invalidCode_, __ATOMIC_SEQ_CST); }
  uint32_t getPersonalitiesHeld() const { return personalitiesHeld_; }
  const Signature& getExpectedSignature() const { return expected_; }

private:
  // Any personality open, or a flash download running: the status says which.
  bool flashRefused(bool checkOpen, nQXAPALS100::tStatus& status, uint64_t line);
  // The flash operation outside the FPGA lock, bracketed by the in-progress mark.
  void runFlashOperation(const uint8_t* image, uint32_t size, bool clear, nQXAPALS100::tStatus& status);
  void resetOrAbort(bool reset, nQXAPALS100::tStatus& status);
  // Once the writer has held off new readers: ends the waits of the readers inside (-50405) so that
  // they leave; clearAborts lifts that again under the writer side. interruptReaderWaits, for a
  // configure, leaves the FIFOs running and writes nothing; abortReaderWaits, for what replaces or
  // resets the image, stops each FIFO once its waiter has left.
  void interruptReaderWaits();
  void abortReaderWaits(nQXAPALS100::tStatus& status);
  void clearAborts();
  // The policy's answer to a configure or a download, asked once new readers are held off and
  // before the writer ends their waits, so that a refused request touches nothing. The readers
  // inside go on: nothing of the FPGA is read, and only what is certainly refused is refused here.
  // The writer steps ask the whole policy again.
  bool openRefused(const nQX9713K000::nQXAPAL000::tPageList& bitfile, const CommonRegisterSet& registers,
                   uint32_t openFlags, const Signature& expected, nQXAPALS100::tStatus& status);
  bool downloadRefused(nQXAPALS100::tStatus& status);
  // Under the personality mutex: a second open on the running FPGA names the register blocks its
  // holder uses, or is refused (-52005).
  bool changesHoldersRegisters(const CommonRegisterSet& requested, const CommonRegisterSet& installed,
                               nQXAPALS100::tStatus& status);
  // The register blocks in use now.
  CommonRegisterSet installedRegisters();
  // The steps of a configure and of a download, run holding the writer side.
  void configureAsWriter(const nQX9713K000::nQXAPAL000::tPageList& bitfile, const CommonRegisterSet& registers,
                         uint32_t openFlags, const FifoInfoList& fifos, const Signature& expected,
                         int32_t refusalCode, uint8_t& downloaded, nQXAPALS100::tStatus& status);
  void downloadAsWriter(const nQX9713K000::nQXAPAL000::tPageList& bitfile, nQXAPALS100::tStatus& status);
  // After a client's raw read: the signature register's four words finished where the read stopped
  // inside them.
  void finishSignatureWords(uint32_t offset, uint32_t byteCount, uint32_t width, uint32_t stride,
                            const nQXAPALS100::tStatus& status);
  // releasePersonality without the validity check.
  void giveBackPersonality(uint64_t owner, bool resetWhenLast);

  kernel::Fpga* fpga_;
  uint32_t* openCount_;
  ReaderWriterLock* lock_;
  nQX9713K000::nQXAPAL000::tMutex* sessionMutex_;
  nQX9713K000::nQXAPAL000::tMutex* personalityMutex_;
  StampedCode* refusalCode_;
  DownloadToFlashProgressCheckerSimple* flashProgress_;
  FpgaDownloadPolicySingleFpgaSession* downloadPolicy_;
  OpenFpgaSessionPolicyCommon* openPolicy_;
  IrqHandler* irq_;
  uint32_t personalitiesHeld_ = 0;
  SignatureRegisterCommon* signature_;
  Signature expected_;
  // Changed by the IRQ handler only, under its ISR lock.
  IrqNodeAccount irqNodes_;
  int32_t invalidCode_ = 0;
  // The shared refusal code before this session's last open, and what that open set (under the
  // personality mutex).
  StampedSet lastOpenRefusal_;
};

} // namespace qxvyr
