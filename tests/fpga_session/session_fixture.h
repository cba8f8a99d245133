// The FPGA-session front on a simulated board: the board object built and initialised on the
// stand-in device (virtual time), the device's FPGA-session resources over it, sessions opened as
// the device opens them, and configure-personality requests built from personalities of the test:
// a header, FIFO descriptions and a small bitfile whose tag carries the personality's signature
// and the board's layout.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/board.h"
#include "fpga_interface/session/atomic_vyr.h"
#include "request_interface/configure_personality_request.h"
#include "kalsim/kalsim.h"
#include "support/fpga_board_rig.h"
#include "support/personality_request.h"
#include "support/platform_fixture.h"

namespace sessiontest {

using nQXAPALS100::tStatus;
using Request = nQX9713K000::nRequests::qxvyr_configurePersonalityWqt::Request;
using Response = nQX9713K000::nRequests::qxvyr_configurePersonalityWqt::Response;
using Words = std::array<uint32_t, 4>;

// Where the default board puts the personality's registers in the FPGA window.
constexpr uint32_t kIrqBlock = 0x2000;
constexpr uint32_t kSignatureRegister = 0x2010;
constexpr uint32_t kControlRegister = 0x2020;
constexpr uint32_t kResetRegister = 0x2024;
constexpr uint32_t kHmbBlock = 0x3000;
constexpr uint32_t kScratch = 0x8000;
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kUseRunningFpga = 0x2000000;
constexpr uint32_t kAlwaysDownload = 0x20000000;

// Ends the program with a message when its scope is not left within the limit (real time), so that
// a deadlock fails the run instead of hanging it.
class Watchdog {
public:
  explicit Watchdog(const char* what, std::chrono::seconds limit = std::chrono::seconds(120))
      : thread_([this, what, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "deadlock: %s\n", what);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

using Personality = qxtest::PersonalityDescription;
using PersonalityBuffers = qxtest::PersonalityRequest;

class SessionTest : public qxtest::VirtualTimeTest, protected qxtest::FpgaBoardRig {
protected:
  void TearDown() override {
    sessions.clear();
    resources.reset();
    tearDown();
    if (simulated != nullptr) simulated->pci().detach();
    simulated.reset();
    VirtualTimeTest::TearDown();
  }

  // The board, the board object (initialised) and the resources.
  void build(const board::BoardConfig& config = board::BoardConfig{}) {
    simulated = std::make_unique<board::Board>(config);
    simulated->pci().attach();
    tStatus status;
    ASSERT_TRUE(FpgaBoardRig::build(*simulated, status)) << status.getCode();
    manager().initialize(status);
    ASSERT_EQ(status.getCode(), 0);
    device->openIOGate();
    rebuildResources();
  }
  // The device's start, reset or recovery: fresh resources.
  void rebuildResources() {
    resources.reset();
    tStatus status;
    resources = std::make_unique<wqtvyr::AtomicVyrResources>(&manager(), status);
    ASSERT_EQ(status.getCode(), 0);
  }
  wqtvyr::AtomicVyrSession& open() {
    tStatus overall, status;
    wqtvyr::AtomicVyrSession* session =
        wqtvyr::openFpgaSession(*device, resources.get(), nullptr, overall, status);
    EXPECT_EQ(status.getCode(), 0);
    sessions.emplace_back(session);
    return *session;
  }
  void close(wqtvyr::AtomicVyrSession& session) {
    for (auto it = sessions.begin(); it != sessions.end(); ++it) {
      if (it->get() == &session) {
        sessions.erase(it);
        return;
      }
    }
  }

  static PersonalityBuffers buffers(const Personality& p) { return PersonalityBuffers(p); }
  static Request request(const PersonalityBuffers& b) { return b.request(); }
  // Runs the configure-personality handler.
  Response configure(wqtvyr::AtomicVyrSession& session, const Personality& p, int32_t statusIn = 0) {
    const PersonalityBuffers b = buffers(p);
    Request r = request(b);
    r.status = statusIn;
    Response response{};
    qxvyr::configurePersonality(*device, session, nQX9713K000::nQXAPAL000::tEventDescriptor(), r, response);
    return response;
  }

  qxvyr::kernel::Fpga& fpga() { return resources->getFpga(); }

  std::unique_ptr<board::Board> simulated;
  std::unique_ptr<wqtvyr::AtomicVyrResources> resources;
  std::vector<std::unique_ptr<wqtvyr::AtomicVyrSession>> sessions;
};

} // namespace sessiontest
