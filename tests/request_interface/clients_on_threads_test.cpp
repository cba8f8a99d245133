// Requests of several clients on their own threads at once, with nested entries from inside their
// bodies, while another thread pauses and opens the gate: each request answers as it would alone,
// holds the ioctl mutex as its own thread (once, or twice inside a nested entry), and nothing stays
// held afterwards.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "request_fixture.h"
#include "request_interface/entry_guard.h"

namespace reqtest {
namespace {

using nQX9713K000::IoctlEntryHelper;

class ClientsOnThreads : public RequestTest {};

// The code each client thread is sending now (the hook runs on the sender's thread).
thread_local uint32_t tSending = 0;

TEST_F(ClientsOnThreads, requestsAndNestedEntriesAnswerAsAlone) {
  struct CodeCase {
    uint32_t code;
    bool holdsMutex; // the body runs with this thread owning the ioctl mutex
  };
  const CodeCase codes[] = {{kLevel0, true}, {kLevel2, true}, {kLevel4, true},
                            {kMutex, true},  {kIO, false},    {kNone, false}};
  constexpr int kClients = 4;
  constexpr int kRequests = 120;
  std::vector<RequestSession*> sessions = {session};
  for (int c = 1; c < kClients; ++c) sessions.push_back(rig.open(rig.device->test));
  for (RequestSession* s : sessions) ASSERT_NE(s, nullptr);

  std::atomic<int> wrongOwner{0};
  std::atomic<int> wrongDepth{0};
  std::atomic<int> nestedFailed{0};
  std::atomic<int> nested{0};
  observer().hook = [&](const tEventDescriptor& descriptor, tStatus&) {
    nQXKAL100_tThread* const self = nQXKAL100_getThreadHandle();
    bool holds = false;
    for (const CodeCase& c : codes) {
      if (c.code == tSending) holds = c.holdsMutex;
    }
    RequestDevice& device = *rig.device;
    if ((device.ioctlMutex.getOwner() == self) != holds) ++wrongOwner;
    if (!holds) return;
    if (device.ioctlMutex.getDepth() != 1) ++wrongDepth;
    // Every other guarded request enters again from inside its body.
    if (nested.fetch_add(1) % 2 != 0) return;
    {
      tStatus status;
      IoctlEntryHelper<RequestDevice> inner(device, descriptor, nQX9713K000::kDriverStatusInstrumentFpga, status, true);
      if (status.isFatal()) ++nestedFailed;
      if (device.ioctlMutex.getOwner() != self || device.ioctlMutex.getDepth() != 2) ++wrongDepth;
    }
    if (device.ioctlMutex.getOwner() != self || device.ioctlMutex.getDepth() != 1) ++wrongDepth;
  };

  std::atomic<bool> stop{false};
  std::atomic<int> pauses{0};
  std::thread gate([&] {
    while (!stop) {
      rig.device->setGate(tDeviceCore::kIOGatePaused);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      rig.device->setGate(tDeviceCore::kIOGateOpen);
      ++pauses;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  std::atomic<int> wrongAnswers{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int i = 0; i < kRequests; ++i) {
        const CodeCase& which = codes[(i + c) % std::size(codes)];
        tSending = which.code;
        const uint32_t value = static_cast<uint32_t>(c * 10000 + i);
        const ValueRequest request{value, 0};
        const Answer answer = send(rig.device->test, sessions[c], which.code, &request, sizeof request,
                                   sizeof(ValueResponse));
        const ValueResponse response = valueOf(answer);
        if (answer.callStatus != 0 || answer.bytes != sizeof(ValueResponse) || response.value != value + 1 ||
            response.status != 0 || !untouchedFrom(answer, sizeof(ValueResponse))) {
          ++wrongAnswers;
        }
      }
    });
  }
  for (std::thread& client : clients) client.join();
  stop = true;
  gate.join();
  observer().hook = nullptr;
  EXPECT_EQ(wrongAnswers.load(), 0);
  EXPECT_EQ(wrongOwner.load(), 0);
  EXPECT_EQ(wrongDepth.load(), 0);
  EXPECT_EQ(nestedFailed.load(), 0);
  EXPECT_GT(nested.load(), 0);
  EXPECT_EQ(observer().runs.load(), kClients * kRequests);
  for (RequestSession* s : sessions) expectNothingHeld(s);
}

} // namespace
} // namespace reqtest
