// A personality's life through an FPGA session of the started device: the session opened on the
// device's FPGA-session interface over its FPGA object, a personality configured (its bitfile
// downloaded, its signature matched), a register written and read, an interrupt request the
// program raises waited for, 1 MiB moved through the personality's DMA FIFO loopback and compared,
// the personality released with a reset and the session closed. --fpga-read OFFSET reads one
// register of the personality through the session.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "fpga_interface/session/atomic_vyr.h"
#include "request_interface/configure_personality_request.h"
#include "sim_steps.h"
#include "support/personality_request.h"

namespace step_fpga_session {
namespace {

// The parts of the driver whose codes the step prints: the FPGA sessions and the board object under them.
constexpr sim::Parts kAnswered = sim::Part::FpgaSession | sim::Part::FpgaBoard;

using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQXAPALS100::tStatus;

constexpr const char kStep[] = "session";
// A plain register range of the simulated personality.
constexpr uint32_t kScratch = 0x8000;
constexpr std::array<uint32_t, 4> kSignature = {0x5E55C0DE, 0x00019713, 0x20261213, 0x0000F00D};
constexpr uint32_t kIrqBit = 0x4;
constexpr uint64_t kRoundTripBytes = 1 << 20;
constexpr uint64_t kOwner = 1;
// Waits without a limit: on virtual time a limited one would expire before the board moved.
constexpr uint32_t kNoLimit = 0xFFFFFFFF;
// FIFO 2 carries the host's bytes to the personality, which loops them back through FIFO 3.
constexpr uint32_t kToFpga = 2, kFromFpga = 3;

// --fpga-read OFFSET.
std::string readText;
uint64_t readOffset = 0;
bool readAsked = false;

std::string checkOffset(const std::string& text) {
  const std::string problem = sim::parseNumber(text, 0xFFFFFFFF, readOffset);
  if (!problem.empty()) return "the register offset: " + problem;
  readAsked = true;
  return "";
}

void addOptions(sim::Options& options, sim::Context&) {
  options.text("--fpga-read", "OFFSET",
               readText, "Reads the 32-bit register at this byte offset of the FPGA window through an FPGA session "
               "once the personality is open; the driver refuses an unaligned offset or one outside the window",
               checkOffset);
}

// The personality: the board's register layout, the FIFOs of its loopback, a 64 KiB bitfile whose
// tag makes the FPGA report the personality's signature.
qxtest::PersonalityDescription personality() {
  qxtest::PersonalityDescription p;
  p.signature = p.bitfileSignature = kSignature;
  p.bitfileBytes = 64 * 1024;
  return p;
}

bool report(const char* what, const tStatus& status) {
  sim::report(kStep, "%s: status %s", what, sim::statusText(status.getCode(), kAnswered).c_str());
  return status.isNotFatal();
}

// The personality open: registers, an interrupt, the FIFO round trip.
bool exercise(board::Board& simulated, wqtvyr::AtomicVyrResources& resources, qxvyr::Session& s) {
  tStatus written;
  s.write32(kScratch, 0x9713CAFE, written);
  tStatus read;
  const uint32_t value = s.read32(kScratch, read);
  sim::report(kStep, "register 0x%05X: wrote 0x9713CAFE, read 0x%08X; status %s", kScratch, value,
              sim::statusText(read.isFatal() ? read.getCode() : written.getCode(), kAnswered).c_str());
  if (written.isFatal() || read.isFatal() || value != 0x9713CAFE) return false;

  if (readAsked) {
    tStatus asked;
    const uint32_t word = s.read32(static_cast<uint32_t>(readOffset), asked);
    if (asked.isFatal()) {
      sim::report(kStep, "--fpga-read 0x%llX refused: status %s", static_cast<unsigned long long>(readOffset),
                  sim::statusText(asked.getCode(), kAnswered).c_str());
      return false;
    }
    sim::report(kStep, "--fpga-read 0x%llX: 0x%08X", static_cast<unsigned long long>(readOffset), word);
  }

  // The program raises an interrupt request once the session waits for it; the wait has no limit
  // (on virtual time a limited one would expire at once), and a wait that ends otherwise lets the
  // raiser go.
  qxvyr::IrqHandler& irq = resources.getIrqHandler();
  std::atomic<bool> over{false};
  std::thread raiser([&] {
    while (irq.waitingNodeCount() == 0 && !over) std::this_thread::yield();
    if (!over) simulated.personality().raiseIrqs(kIrqBit);
  });
  tStatus waited;
  bool timedOut = false;
  const uint32_t fired = s.waitOnIrqs(kIrqBit, kNoLimit, timedOut, waited);
  over = true;
  raiser.join();
  sim::report(kStep, "waited for IRQ 0x%X: fired 0x%X%s; status %s", kIrqBit, fired, timedOut ? " (timed out)" : "",
              sim::statusText(waited.getCode(), kAnswered).c_str());
  if (waited.isFatal() || fired != kIrqBit) return false;

  std::vector<uint8_t> out(kRoundTripBytes), in(kRoundTripBytes);
  for (uint64_t i = 0; i < kRoundTripBytes; ++i) out[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  tStatus fifo;
  for (const auto& [number, buffer] : {std::pair{kFromFpga, &in}, std::pair{kToFpga, &out}}) {
    qxvyr::FifoSettingsRecord settings{reinterpret_cast<uint64_t>(buffer->data()), kRoundTripBytes, {}};
    const uint32_t mode = 2;
    std::memcpy(settings.channelSettings + 12, &mode, 4);
    s.deployFifoSettings(tEventDescriptor(), kOwner, number, settings, fifo);
    s.startFifo(kOwner, number, fifo);
  }
  uint64_t sent = s.acquireFifoBytes(kOwner, kToFpga, kRoundTripBytes, kNoLimit, timedOut, fifo);
  s.releaseFifoBytes(kOwner, kToFpga, kRoundTripBytes, fifo);
  const uint64_t received = s.acquireFifoBytes(kOwner, kFromFpga, kRoundTripBytes, kNoLimit, timedOut, fifo);
  s.releaseFifoBytes(kOwner, kFromFpga, kRoundTripBytes, fifo);
  const bool same = fifo.isNotFatal() && in == out;
  s.unreserveFifo(kOwner, kToFpga, fifo);
  s.unreserveFifo(kOwner, kFromFpga, fifo);
  sim::report(kStep,
              "DMA FIFO round trip of %llu bytes (FIFO %u to the FPGA, back through FIFO %u): %llu sent, "
              "%llu received, every byte matched: %s; status %s",
              static_cast<unsigned long long>(kRoundTripBytes), kToFpga, kFromFpga,
              static_cast<unsigned long long>(sent), static_cast<unsigned long long>(received), same ? "yes" : "no",
              sim::statusText(fifo.getCode(), kAnswered).c_str());
  return same;
}

bool run(board::Board& simulated, nQX9713K000::tDeviceRfVyr& device) {
  tStatus status;
  auto* session = static_cast<wqtvyr::AtomicVyrSession*>(
      device.createSession(tEventDescriptor(), &device.getFpgaSessionInterface(), status));
  if (!report("session opened on the device's FPGA-session interface", status) || session == nullptr) return false;
  wqtvyr::AtomicVyrResources& resources = *device.getFpga();
  qxvyr::Session& s = session->getSession();

  const qxtest::PersonalityRequest b(personality());
  bool ok = !b.bitfile.empty();
  if (!ok) sim::report(kStep, "no bitfile: %s", b.why.c_str());
  if (ok) {
    const nQX9713K000::nRequests::qxvyr_configurePersonalityWqt::Request request = b.request();
    nQX9713K000::nRequests::qxvyr_configurePersonalityWqt::Response response{};
    const uint32_t reloads = simulated.reload().reloads();
    qxvyr::configurePersonality(device.getFpgaSessionFront(), *session, tEventDescriptor(), request, response);
    tStatus signatureRead;
    const qxvyr::Signature running = resources.getSignatureRegister().readSignature(signatureRead);
    sim::report(kStep,
                "configure personality: %zu-byte bitfile %s (reloads %u), signature %08X %08X %08X %08X %s, "
                "%u FIFO entries, host-memory-buffer block %s; status %s",
                b.bitfile.size(), response.downloaded != 0 ? "downloaded" : "not downloaded",
                simulated.reload().reloads() - reloads, running[0], running[1], running[2], running[3],
                std::equal(kSignature.begin(), kSignature.end(), running.begin()) ? "matched" : "differs",
                resources.getFpga().getFifoManager().getEntryCount(),
                resources.getFpga().getHMBManager() != nullptr ? "present" : "absent",
                sim::statusText(response.status, sim::withStages(kAnswered, response.status, &device)).c_str());
    ok = response.status == 0 && response.downloaded != 0;
  }
  if (ok) ok = exercise(simulated, resources, s);

  simulated.personalityControl().clearCounts();
  s.releasePersonality(kOwner, true);
  sim::report(kStep, "personality released with a reset: reset register writes %zu, abort pulses %u, open "
              "personalities %u",
              simulated.personalityControl().resetWrites().size(), simulated.personalityControl().abortPulses(),
              *resources.getOpenCount());
  device.destroySession(tEventDescriptor(), session);
  sim::report(kStep, "session closed; device start count %u, generation %u, instrument FPGA %s",
              device.getStartCount(), device.getGeneration(),
              sim::statusText(device.getInstrumentFpgaStatus().getCode()).c_str());
  return ok;
}

bool fpgaSessionStep(sim::Context& context) {
  auto* simulated = static_cast<board::Board*>(context.board);
  auto* device = static_cast<nQX9713K000::tDeviceRfVyr*>(context.device);
  if (simulated == nullptr || device == nullptr || device->getFpga() == nullptr) {
    sim::report(kStep, "the device holds no FPGA object");
    return false;
  }
  return run(*simulated, *device);
}

sim::StepRegistration session(810, kStep, fpgaSessionStep, addOptions);

} // namespace
} // namespace step_fpga_session
