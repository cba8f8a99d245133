// Which lock every session operation holds when it reaches the FPGA object or the IRQ handler: a
// table of the interface's operations against stand-ins that record, at each call, how the FPGA lock
// and the session mutex were held.
#include <functional>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace sessiontest {
namespace {

using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tMutex;
using nQX9713K000::nQXAPAL000::tPageList;
using nQX9713K000::nQXAPAL000::tUserMemoryMap;

// How the locks were held: "-" none, "R" the FPGA lock as a reader, "H" new readers held off by a
// writer that has not waited for those inside yet, "W" as the writer, each with "S+" in front while
// the session mutex is held.
struct LockProbe {
  qxvyr::ReaderWriterLockBase* lock = nullptr;
  tMutex* sessionMutex = nullptr;
  std::vector<std::string> calls;

  // Runs inside the forwarded call, on the caller's thread, so it reads the locks exactly as the
  // session left them when it forwarded.
  void record(const char* call) {
    std::string held = "-";
    // The writer flag has to be tested first, because the reader count means something else while
    // it is set. The count rests at 1 with nobody inside, so flag set and count 1 gives "H", and a
    // count brought down to 0 gives "W".
    if (lock->getWriterFlag() != 0) {
      held = lock->getReaderCount() > 0 ? "H" : "W";
    } else if (lock->getReaderCount() > 1) {
      // One reader inside raises the resting count of 1 to 2, hence the comparison with 1 and not
      // 0; a count of exactly 1 stays "-".
      held = "R";
    }
    // The mutex is judged apart from the FPGA lock, so holding it alone would be recorded as
    // "S+-".
    if (sessionMutex->getDepth() != 0) held = "S+" + held;
    calls.push_back(std::string(call) + " " + held);
  }
};

// Stands where the session expects an FPGA object. Its overrides note the call and leave the
// status as it came, so a sequence of several steps, such as a download, is not cut short by an
// error from here.
class RecordingFpga : public qxvyr::kernel::Fpga {
public:
  // The base class is constructed with the fixture's real parts and reports through status. The
  // probe is kept by reference and must outlive this object. Virtual calls made during base
  // construction do not reach these overrides, so nothing is recorded before probe_ is bound.
  RecordingFpga(wqtvyr::BoardSoftVexl* board, qxvyr::SignatureRegisterCommon* signature, qxvyr::StampedCode* refusal,
                LockProbe& probe, tStatus& status)
      : Fpga(board, signature, refusal, status), probe_(probe) {}

  // The comma operator records the call first and then yields the 0 to return; the other overrides
  // with a result do the same.
  uint32_t getAttribute(uint32_t, tStatus&) override { return seen("getAttribute"), 0; }
  void setAttribute(uint32_t, uint32_t, tStatus&, qxvyr::StampedSet*) override { seen("setAttribute"); }
  void download(const tPageList&, tStatus&) override { seen("download"); }
  void reset(tStatus&) override { seen("reset"); }
  void abort(tStatus&) override { seen("abort"); }
  void setCommonRegisterSet(const qxvyr::CommonRegisterSet&, tStatus&) override { seen("setCommonRegisterSet"); }
  void readBlock(uint32_t, uint8_t*, uint32_t, uint32_t, uint32_t, tStatus&) override { seen("readBlock"); }
  void writeBlock(uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t, tStatus&) override { seen("writeBlock"); }
  uint32_t read32(uint32_t, tStatus&) override { return seen("read32"), 0; }
  void write32(uint32_t, uint32_t, tStatus&) override { seen("write32"); }
  uint32_t getMemoryMappedIoWindowSize(tStatus&) override { return seen("getMemoryMappedIoWindowSize"), 0; }
  void createPersonalityResources(const qxvyr::FifoInfoList&, tStatus&) override {
    seen("createPersonalityResources");
  }
  void releasePersonalityResources(tStatus&) override { seen("releasePersonalityResources"); }
  void unlockFifoBuffer(uint64_t, const qxvyr::Session*, uint32_t, tStatus&, qxvyr::FifoClaim*) override {
    seen("unlockFifoBuffer");
  }
  void startFifo(uint64_t, const qxvyr::Session*, uint32_t, tStatus&, qxvyr::FifoClaim*) override { seen("startFifo"); }
  void stopFifo(uint64_t, const qxvyr::Session*, uint32_t, tStatus&, qxvyr::FifoClaim*) override { seen("stopFifo"); }
  void deployFifoSettings(const tEventDescriptor&, uint64_t, const qxvyr::Session*, uint32_t,
                          const qxvyr::FifoSettingsRecord&, tStatus&, qxvyr::FifoClaim*) override {
    seen("deployFifoSettings");
  }
  // Hands back 0 bytes at once and leaves the bool argument alone, so the acquire row cannot
  // block.
  uint64_t acquireFifoBytes(uint64_t, const qxvyr::Session*, uint32_t, uint64_t, uint32_t, bool&, tStatus&,
                            qxvyr::FifoClaim*) override {
    return seen("acquireFifoBytes"), 0;
  }
  void releaseFifoBytes(uint64_t, const qxvyr::Session*, uint32_t, uint64_t, tStatus&, qxvyr::FifoClaim*) override {
    seen("releaseFifoBytes");
  }
  void unreserveFifo(uint64_t, const qxvyr::Session*, uint32_t, tStatus&) override { seen("unreserveFifo"); }
  void unreserveSessionFifos(uint64_t, const qxvyr::Session*, tStatus&) override { seen("unreserveSessionFifos"); }
  void abortFifoWaits(int32_t, tStatus&) override { seen("abortFifoWaits"); }
  void interruptFifoWaits(int32_t) override { seen("interruptFifoWaits"); }
  void createP2PEndpoints(const qxvyr::FifoInfoList&, tStatus&) override { seen("createP2PEndpoints"); }
  void destroyP2PEndpoints(tStatus&) override { seen("destroyP2PEndpoints"); }
  uint32_t getP2PEndpointId(uint32_t, tStatus&) override { return seen("getP2PEndpointId"), 0; }
  void downloadToFlash(const uint8_t*, uint32_t, tStatus&) override { seen("downloadToFlash"); }
  void setFlashAutoloadMode(uint32_t, tStatus&) override { seen("setFlashAutoloadMode"); }
  uint32_t getFlashAutoloadMode(tStatus&) override { return seen("getFlashAutoloadMode"), 0; }
  void clearFlash(tStatus&) override { seen("clearFlash"); }
  // With a null manager there is nothing to forward to beyond this call, so the row for
  // clientFunctionCall shows the lock at the moment the manager is fetched.
  qxvyr::HMBManager* getHMBManager() override { return seen("getHMBManager"), nullptr; }

private:
  void seen(const char* call) { probe_.record(call); }
  // The same probe is given to RecordingIrq, which puts the calls on both objects into one
  // sequence.
  LockProbe& probe_;
};

class RecordingIrq : public qxvyr::IrqHandler {
public:
  RecordingIrq(qxvyr::kernel::IIoAccessor& window, qxvyr::InterruptManagerBase& manager, LockProbe& probe)
      : IrqHandler(window, manager), probe_(probe) {}

  void setIrqRegisterBase(uint32_t) override { probe_.record("setIrqRegisterBase"); }
  void enableIrqs(tStatus&) override { probe_.record("enableIrqs"); }
  void disableIrqs(tStatus&) override { probe_.record("disableIrqs"); }
  void irqNodeReserve(qxvyr::IrqNodeAccount*, tStatus&) override { probe_.record("irqNodeReserve"); }
  void irqNodeUnreserve(qxvyr::IrqNodeAccount*, tStatus&) override { probe_.record("irqNodeUnreserve"); }
  void releaseAllNodes() override { probe_.record("releaseAllNodes"); }
  // Returns immediately, without waiting and without setting the bool, so the row needs no
  // interrupt to finish.
  uint32_t waitOnIrqs(uint32_t, uint32_t, bool&, qxvyr::IrqNodeAccount*, tStatus&) override {
    return probe_.record("waitOnIrqs"), 0;
  }
  void abortWaits(int32_t) override { probe_.record("abortWaits"); }
  void clearAbort() override { probe_.record("clearAbort"); }

private:
  LockProbe& probe_;
};

// One operation with the exact calls it should cause. The number and name only label a failure.
struct Row {
  uint32_t number;
  const char* operation;
  // Called twice, once on the valid session and once after it is made invalid. The lambdas capture
  // the test's locals by reference, so a row must not outlive the test body.
  std::function<void(qxvyr::Session&, tStatus&)> run;
  std::vector<std::string> calls;
};

TEST_F(SessionTest, EveryOperationHoldsItsLockWhereItForwards) {
  build();
  LockProbe probe;
  // This must be the very lock the session is given below. Watching another one would leave the
  // entries at "-" whatever the session took.
  probe.lock = &resources->getLock();
  // The personality mutex is not watched, so "-" in a row says nothing about whether that one is
  // held.
  probe.sessionMutex = &resources->getSessionMutex();
  tStatus built;
  RecordingFpga fpgaStandIn(&manager(), &resources->getSignatureRegister(), resources->getRefusalCode(), probe, built);
  RecordingIrq irqStandIn(*manager().getFpgaWindowAccessor(), *manager().getInterruptManager(), probe);
  ASSERT_EQ(built.getCode(), 0);
  qxvyr::Session session(&fpgaStandIn, resources->getOpenCount(), &resources->getLock(), &resources->getSessionMutex(),
                         &resources->getPersonalityMutex(), resources->getRefusalCode(), &resources->getFlashProgress(), &resources->getDownloadPolicy(),
                         &resources->getOpenPolicy(), &irqStandIn, &resources->getSignatureRegister());

  const PersonalityBuffers bits = buffers(Personality{});
  const Request configureRequest = request(bits);
  tStatus readStatus;
  // Read once and used by operations 10 and 12 in both passes, for the bitfile and, in 10, the
  // FIFOs and signature too.
  qxvyr::ConfigurePersonalityCommonDeserializer personality(tEventDescriptor(), configureRequest.personality,
                                                            configureRequest.personalitySize, configureRequest.fifos,
                                                            configureRequest.fifosSize, configureRequest.bitfile,
                                                            configureRequest.bitfileSize, readStatus, true);
  // Stops here if the read failed, since those rows would otherwise run on a personality that was
  // never read properly.
  ASSERT_EQ(readStatus.getCode(), 0);
  uint8_t data[16] = {};
  bool timedOut = false;
  qxvyr::FifoSettingsRecord settings{};
  // Needed as an argument only. That operation 10 downloads nothing is shown by the lack of a
  // "download" entry in its list.
  uint8_t downloaded = 0;

  // Operation 10 opens the FPGA as it runs (nothing read from it, nothing set up), so that 11 has
  // something to release; 50 and 53 come after the release, with no personality open.
  const Row rows[] = {
      {0, "getAttribute32", [&](qxvyr::Session& s, tStatus& st) { s.getAttribute32(84, st); }, {"getAttribute -"}},
      {1, "setAttribute32", [&](qxvyr::Session& s, tStatus& st) { s.setAttribute32(84, 1, st); }, {"setAttribute -"}},
      {10, "configurePersonalityWqt",
       [&](qxvyr::Session& s, tStatus& st) {
         // The waits are interrupted at "H" because waitOnIrqs and acquireFifoBytes run as
         // readers: a writer that first waited for the readers to leave would be waiting on those
         // very waits. clearAbort comes last, still at "W", so the abort is gone before new
         // readers enter.
         s.configurePersonalityWqt(personality.getBitfile(), personality, 0, kUseRunningFpga, personality.getFifos(),
                                   personality.getSignature(), -7, downloaded, st);
       },
       {"interruptFifoWaits H", "abortWaits H", "setCommonRegisterSet W", "setIrqRegisterBase W", "clearAbort W"}},
      {11, "releasePersonality", [&](qxvyr::Session& s, tStatus&) { s.releasePersonality(5, true); },
       {"unreserveSessionFifos R", "abortFifoWaits H", "abortWaits H", "disableIrqs W", "reset W", "clearAbort W"}},
      {12, "downloadToFpga", [&](qxvyr::Session& s, tStatus& st) { s.downloadToFpga(personality.getBitfile(), st); },
       {"abortFifoWaits S+H", "abortWaits S+H", "disableIrqs S+W", "destroyP2PEndpoints S+W",
        "releasePersonalityResources S+W", "download S+W", "enableIrqs S+W", "clearAbort S+W"}},
      {13, "abortWaits", [&](qxvyr::Session& s, tStatus& st) { s.abortWaits(5, st); },
       {"abortFifoWaits R", "abortWaits R"}},
      {14, "reset", [&](qxvyr::Session& s, tStatus& st) { s.reset(st); },
       {"abortFifoWaits S+H", "abortWaits S+H", "disableIrqs S+W", "reset S+W", "enableIrqs S+W", "clearAbort S+W"}},
      {15, "abort", [&](qxvyr::Session& s, tStatus& st) { s.abort(st); },
       {"abortFifoWaits S+H", "abortWaits S+H", "disableIrqs S+W", "abort S+W", "enableIrqs S+W", "clearAbort S+W"}},
      {16, "clientFunctionCall",
       [&](qxvyr::Session& s, tStatus& st) { s.clientFunctionCall(tEventDescriptor(), 0, 3, 0, 16, 0, 0, st); },
       {"getHMBManager R"}},
      {20, "readBlock", [&](qxvyr::Session& s, tStatus& st) { s.readBlock(0, data, 16, 4, 4, st); }, {"readBlock R"}},
      {21, "writeBlock", [&](qxvyr::Session& s, tStatus& st) { s.writeBlock(0, data, 16, 4, 4, st); },
       {"writeBlock R"}},
      {22, "read32", [&](qxvyr::Session& s, tStatus& st) { s.read32(0, st); }, {"read32 R"}},
      {23, "write32", [&](qxvyr::Session& s, tStatus& st) { s.write32(0, 1, st); }, {"write32 R"}},
      {24, "getMemoryMappedIoWindowSize", [&](qxvyr::Session& s, tStatus& st) { s.getMemoryMappedIoWindowSize(st); },
       {"getMemoryMappedIoWindowSize -"}},
      {30, "irqNodeReserve", [&](qxvyr::Session& s, tStatus& st) { s.irqNodeReserve(st); }, {"irqNodeReserve R"}},
      {31, "irqNodeUnreserve", [&](qxvyr::Session& s, tStatus& st) { s.irqNodeUnreserve(st); },
       {"irqNodeUnreserve R"}},
      {32, "waitOnIrqs", [&](qxvyr::Session& s, tStatus& st) { s.waitOnIrqs(1, 0, timedOut, st); },
       {"waitOnIrqs R"}},
      {40, "unlockFifoBuffer", [&](qxvyr::Session& s, tStatus& st) { s.unlockFifoBuffer(5, 0, st); },
       {"unlockFifoBuffer R"}},
      {41, "startFifo", [&](qxvyr::Session& s, tStatus& st) { s.startFifo(5, 0, st); }, {"startFifo R"}},
      {42, "stopFifo", [&](qxvyr::Session& s, tStatus& st) { s.stopFifo(5, 0, st); }, {"stopFifo R"}},
      {43, "acquireFifoBytes", [&](qxvyr::Session& s, tStatus& st) { s.acquireFifoBytes(5, 0, 4, 0, timedOut, st); },
       {"acquireFifoBytes R"}},
      {44, "releaseFifoBytes", [&](qxvyr::Session& s, tStatus& st) { s.releaseFifoBytes(5, 0, 4, st); },
       {"releaseFifoBytes R"}},
      {45, "unreserveFifo", [&](qxvyr::Session& s, tStatus& st) { s.unreserveFifo(5, 0, st); },
       {"unreserveFifo R"}},
      {46, "deployFifoSettings",
       [&](qxvyr::Session& s, tStatus& st) { s.deployFifoSettings(tEventDescriptor(), 5, 0, settings, st); },
       {"deployFifoSettings R"}},
      {50, "downloadToFlash", [&](qxvyr::Session& s, tStatus& st) { s.downloadToFlash(data, 16, st); },
       {"downloadToFlash -"}},
      {51, "setFlashAutoloadMode", [&](qxvyr::Session& s, tStatus& st) { s.setFlashAutoloadMode(1, st); },
       {"setFlashAutoloadMode R"}},
      {52, "getFlashAutoloadMode", [&](qxvyr::Session& s, tStatus& st) { s.getFlashAutoloadMode(st); },
       {"getFlashAutoloadMode R"}},
      {53, "clearFlash", [&](qxvyr::Session& s, tStatus& st) { s.clearFlash(st); }, {"clearFlash -"}},
      {60, "getP2PEndpointId", [&](qxvyr::Session& s, tStatus& st) { s.getP2PEndpointId(0, st); },
       {"getP2PEndpointId R"}},
  };
  for (const Row& row : rows) {
    // Adds a label such as "12 downloadToFpga" to the failures below. They are EXPECT checks, so
    // one wrong row does not hide the results of later ones.
    SCOPED_TRACE(std::to_string(row.number) + " " + row.operation);
    probe.calls.clear();
    // A fresh status for each row keeps an error in one operation from carrying into the next. Its
    // code is not checked; the row is judged by its calls and the locks.
    tStatus status;
    row.run(session, status);
    // Compares whole vectors, so an extra, missing or reordered call fails just as a wrong lock
    // state does.
    EXPECT_EQ(probe.calls, row.calls);
    // Every lock is given back.
    EXPECT_EQ(resources->getLock().getReaderCount(), 1);
    // At rest the count is 1 and the flag 0. A reader side not given back would leave 2 and make a
    // later "-" row record "R".
    EXPECT_EQ(resources->getLock().getWriterFlag(), 0u);
    EXPECT_EQ(resources->getSessionMutex().getDepth(), 0u);
  }
  // isSessionValid (2) forwards nothing; an invalid session forwards nothing at all.
  session.setInvalidStatus(-1074097799);
  // Drops the entries of the last row, and anything recorded while the session was being
  // invalidated.
  probe.calls.clear();
  // The list is not cleared between rows here, so the single check afterwards covers the whole
  // pass.
  for (const Row& row : rows) {
    tStatus status;
    row.run(session, status);
  }
  // Checked while the session is still alive, so calls made by its destruction do not count.
  EXPECT_TRUE(probe.calls.empty());
}

} // namespace
} // namespace sessiontest
