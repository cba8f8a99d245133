// The signature register hands out its four words in turn from one position any read moves: reads
// the driver never sees (through the device interface's bus window, before any open named the
// register, while an open named it elsewhere, a personality's block laid over it) leave that position
// anywhere. Another client's good open of the running image goes ahead whatever they left.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "device_core/fpga_claims.h"
#include "device_core/on_thread.h"
#include "support/activity_listener.h"
#include "kalsim/kalsim.h"
#include "kalsim/user.h"

namespace {

namespace turnops = nQX9713K000::nRequests;

constexpr const char* kTurnDeviceInterface = "qx9713k_qx9713k";
constexpr uint32_t kTurnUseRunning = 0x2000000;
constexpr uint32_t kTurnSignatureRegister = 0x2010;
constexpr uint64_t kTurnFpgaWindowInBar0 = 0x40000;

class SignatureInTurnTest : public qxtest::FpgaClaimsTest {
protected:
  static qxtest::PersonalityDescription asItRuns() {
    qxtest::PersonalityDescription p;
    p.flags = kTurnUseRunning;
    return p;
  }
  // One raw read of the register through the device interface's BAR reads (count words, 32 bits).
  int32_t barRead(kalsim::user::File& device, uint64_t count, uint8_t increment = 0) {
    using Init = turnops::visapxipluginapalcodegen_initialize;
    using Read = turnops::visapxipluginapalcodegen_readBlock;
    Init::Response initialized;
    if (const int32_t code = send<Init>(device, {0}, initialized)) return code;
    std::vector<uint32_t> words(count);
    Read::Response read;
    return send<Read>(device,
                      {0, kTurnFpgaWindowInBar0 + kTurnSignatureRegister, 4, increment,
                       reinterpret_cast<uint64_t>(words.data()), count, 0, 0},
                      read);
  }
  int32_t sessionRead(kalsim::user::File& file, uint32_t offset, uint32_t words) {
    std::array<uint32_t, 8> buffer{};
    return send<turnops::qxvyr_readBlock>(
        file, {offset, reinterpret_cast<uint64_t>(buffer.data()), words * 4, 4, 0, 0});
  }
};

// A client reads the register through the BAR read requests of the device interface (one to three
// words) beside a holder; the holder's download then fails before any reload and the driver reads
// the register again. Another client's open of the running personality goes ahead.
TEST_F(SignatureInTurnTest, ABusWindowReadThenAFailedLoadLeavesTheRunningImageOpenable) {
  for (const uint64_t words : {1u, 2u, 3u}) {
    SCOPED_TRACE("words: " + std::to_string(words));
    ASSERT_EQ(add(), 0);
    {
      kalsim::user::File holder;
      ASSERT_EQ(holder.open(kFpgaInterface), 0);
      ASSERT_EQ(configure(holder, qxtest::PersonalityDescription{}), 0);
      kalsim::user::File device;
      ASSERT_EQ(device.open(kTurnDeviceInterface), 0);
      ASSERT_EQ(barRead(device, words), 0);
      qxtest::PersonalityRequest half{qxtest::PersonalityDescription{}};
      half.bitfile.resize(half.bitfile.size() / 2);
      ASSERT_NE(download(holder, half), 0);
      kalsim::user::File b;
      ASSERT_EQ(b.open(kFpgaInterface), 0);
      EXPECT_EQ(configure(b, qxtest::PersonalityDescription{}), 0) << "the running personality's open was refused";
      kalsim::user::File c;
      ASSERT_EQ(c.open(kFpgaInterface), 0);
    }
    remove();
  }
}

// Nothing has named the register yet (just added, or after the device's reset, both running the
// built-in image): a client reads its four words (in step: the image just reloaded), then one more,
// then an open as it runs names the register, then an open by the image's own signature.
TEST_F(SignatureInTurnTest, AReadBeforeAnyOpenNamedTheRegisterLeavesTheRunningImageOpenable) {
  for (const bool afterReset : {false, true}) {
    SCOPED_TRACE(afterReset ? "after a reset" : "just added");
    ASSERT_EQ(add(), 0);
    {
      if (afterReset) {
        {
          kalsim::user::File first;
          ASSERT_EQ(first.open(kFpgaInterface), 0);
          ASSERT_EQ(configure(first, qxtest::PersonalityDescription{}), 0);
        }
        nQXAPALS100::tStatus status;
        device->resetDevice(status);
        ASSERT_EQ(status.getCode(), 0);
      }
      kalsim::user::File c;
      ASSERT_EQ(c.open(kFpgaInterface), 0);
      const std::array<uint32_t, 4> running = signatureNow(c);
      ASSERT_EQ(sessionRead(c, kTurnSignatureRegister, 1), 0);
      kalsim::user::File a;
      ASSERT_EQ(a.open(kFpgaInterface), 0);
      ASSERT_EQ(configure(a, asItRuns()), 0);
      kalsim::user::File b;
      ASSERT_EQ(b.open(kFpgaInterface), 0);
      qxtest::PersonalityDescription same;
      same.signature = running;
      EXPECT_EQ(configure(b, same), 0) << "the running image's open was refused";
    }
    remove();
  }
}

// The register is read while an open personality names it elsewhere (the read is not at the
// installed offset, so nothing is finished); that one closes and an open as it runs names it again.
TEST_F(SignatureInTurnTest, AReadWhileAnOpenNamedTheRegisterElsewhereLeavesTheRunningImageOpenable) {
  ASSERT_EQ(add(), 0);
  {
    kalsim::user::File c;
    ASSERT_EQ(c.open(kFpgaInterface), 0);
    {
      kalsim::user::File first;
      ASSERT_EQ(first.open(kFpgaInterface), 0);
      ASSERT_EQ(configure(first, qxtest::PersonalityDescription{}), 0);
    }
    {
      kalsim::user::File elsewhere;
      ASSERT_EQ(elsewhere.open(kFpgaInterface), 0);
      qxtest::PersonalityDescription moved = asItRuns();
      moved.signatureRegister = 0x2030;
      ASSERT_EQ(configure(elsewhere, moved), 0);
      ASSERT_EQ(sessionRead(c, kTurnSignatureRegister, 1), 0);
    }
    kalsim::user::File a;
    ASSERT_EQ(a.open(kFpgaInterface), 0);
    ASSERT_EQ(configure(a, asItRuns()), 0);
    kalsim::user::File b;
    ASSERT_EQ(b.open(kFpgaInterface), 0);
    EXPECT_EQ(configure(b, qxtest::PersonalityDescription{}), 0) << "the running image's open was refused";
  }
  remove();
}

// A personality whose reset register is the signature register's offset (accepted: only each
// block's fit in the window is checked) opened as it runs on the built-in image: the driver's own
// drain read between the chunks of the holder's block write reads the register as a reader and
// finishes nothing; the holder's failed load then reads it under the writer side.
TEST_F(SignatureInTurnTest, AResetRegisterLaidOverTheSignatureLeavesTheRunningImageOpenable) {
  ASSERT_EQ(add(), 0);
  {
    kalsim::user::File c;
    ASSERT_EQ(c.open(kFpgaInterface), 0);
    const std::array<uint32_t, 4> running = signatureNow(c);
    qxtest::PersonalityDescription shared = asItRuns();
    shared.reset = kTurnSignatureRegister;
    kalsim::user::File holder;
    ASSERT_EQ(holder.open(kFpgaInterface), 0);
    ASSERT_EQ(configure(holder, shared), 0);
    std::vector<uint8_t> data(44, 0);  // eleven words: one drain read between two chunks
    EXPECT_EQ(send<turnops::qxvyr_writeBlock>(
                  holder, {0x3F000, reinterpret_cast<uint64_t>(data.data()), static_cast<uint32_t>(data.size()), 4, 0, 0}),
              0);
    qxtest::PersonalityRequest half{qxtest::PersonalityDescription{}};
    half.bitfile.resize(half.bitfile.size() / 2);
    ASSERT_NE(download(holder, half), 0);
    qxtest::PersonalityDescription same;
    same.reset = kTurnSignatureRegister;
    same.signature = running;
    kalsim::user::File b;
    ASSERT_EQ(b.open(kFpgaInterface), 0);
    EXPECT_EQ(configure(b, same), 0) << "the running image's open was refused";
  }
  remove();
}

// A client that mapped the window reads the register once, on another processor, between two of the
// driver's own accesses near the end of its request (where it reads the four twice; the last eight,
// counted by a first round with no such read): a good download still answers 0, a good configure
// with none open goes ahead, and a good open beside the holder goes ahead afterwards.
TEST_F(SignatureInTurnTest, AMappedWindowReadAmongTheDriversOwnSpoilsNothing) {
  enum class Request { GoodDownload, FailedLoad, ConfigureNoneOpen };
  const struct {
    const char* name;
    Request request;
  } rows[] = {{"the holder's good download", Request::GoodDownload},
              {"the holder's load that fails", Request::FailedLoad},
              {"a configure with none open", Request::ConfigureNoneOpen}};
  for (const auto& row : rows) {
    int accesses = 0;
    for (int at = -1; at < accesses; at = at < 0 ? std::max(accesses - 8, 0) : at + 1) {
      SCOPED_TRACE(std::string(row.name) + ", the mapped read at access " + std::to_string(at) + " of " +
                   std::to_string(accesses));
      ASSERT_EQ(add(), 0);
      {
        kalsim::user::File holder;
        ASSERT_EQ(holder.open(kFpgaInterface), 0);
        ASSERT_EQ(configure(holder, qxtest::PersonalityDescription{}), 0);
        if (row.request == Request::ConfigureNoneOpen) holder.close();
        kalsim::user::File a;
        ASSERT_EQ(a.open(kFpgaInterface), 0);
        const std::thread::id me = std::this_thread::get_id();
        std::atomic<bool> armed{false};
        std::atomic<int> count{0};
        qxtest::ActivityListener listener([&] {
          if (!armed.load() || std::this_thread::get_id() != me) return;
          if (count++ != at) return;
          uint32_t value = 0;
          board->pci().memoryRead(0, kTurnFpgaWindowInBar0 + kTurnSignatureRegister, 4, value);
        });
        const qxtest::PersonalityRequest good{qxtest::PersonalityDescription{}};
        qxtest::PersonalityRequest half{qxtest::PersonalityDescription{}};
        half.bitfile.resize(half.bitfile.size() / 2);
        armed = true;
        int32_t first = 0;
        switch (row.request) {
        case Request::GoodDownload: first = download(holder, good); break;
        case Request::FailedLoad: first = download(holder, half); break;
        case Request::ConfigureNoneOpen: first = configure(a, qxtest::PersonalityDescription{}); break;
        }
        armed = false;
        listener.remove();
        if (at < 0) accesses = count.load();
        if (row.request != Request::FailedLoad) {
          EXPECT_EQ(first, 0);
        }
        kalsim::user::File b;
        ASSERT_EQ(b.open(kFpgaInterface), 0);
        EXPECT_EQ(configure(b, qxtest::PersonalityDescription{}), 0) << "the running image's open was refused";
      }
      remove();
    }
    EXPECT_GE(accesses, 8) << row.name << ": the four are read twice at least";
  }
}

// A client that mapped the window keeps reading it, taking two words among the four the holder's
// good download checks, so no two of the driver's reads in a row agree: the download may answer
// -61018, but nothing is kept of what it read, and once the reader stops a good open beside the
// holder goes ahead.
TEST_F(SignatureInTurnTest, WordsNoTwoReadsAgreedOnAreNotKept) {
  int accesses = 0;
  const struct {
    int first, second; // among the last eight accesses of a download no other read disturbs
  } rows[] = {{-1, -1}, {5, 13}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "mapped reads at " << row.first << " and " << row.second);
    ASSERT_EQ(add(), 0);
    {
      kalsim::user::File holder;
      ASSERT_EQ(holder.open(kFpgaInterface), 0);
      ASSERT_EQ(configure(holder, qxtest::PersonalityDescription{}), 0);
      const int base = accesses - 8;
      const std::thread::id me = std::this_thread::get_id();
      std::atomic<bool> armed{false};
      std::atomic<int> count{0};
      qxtest::ActivityListener listener([&] {
        if (!armed.load() || std::this_thread::get_id() != me) return;
        const int n = count++;
        if (row.first < 0 || (n != base + row.first && n != base + row.second)) return;
        uint32_t value = 0;
        board->pci().memoryRead(0, kTurnFpgaWindowInBar0 + kTurnSignatureRegister, 4, value);
      });
      armed = true;
      const int32_t answer = download(holder, qxtest::PersonalityRequest{qxtest::PersonalityDescription{}});
      armed = false;
      listener.remove();
      if (row.first < 0) {
        accesses = count.load();
        EXPECT_EQ(answer, 0);
      }
      kalsim::user::File b;
      ASSERT_EQ(b.open(kFpgaInterface), 0);
      EXPECT_EQ(configure(b, qxtest::PersonalityDescription{}), 0) << "the running image's open was refused";
    }
    remove();
  }
}

// Two clients read the register on threads (single words, three-word blocks: each request is
// finished to the end of the four) while a third loops: the holder's failed load (read under the
// writer side), then a good open of the running personality. Every open goes ahead and the register
// ends in step.
TEST_F(SignatureInTurnTest, ReadersOnThreadsBesideFailedLoadsAndOpens) {
  const std::array<uint32_t, 4> expected = qxtest::PersonalityDescription{}.bitfileSignature;
  ASSERT_EQ(add(), 0);
  {
    kalsim::user::File holder;
    ASSERT_EQ(holder.open(kFpgaInterface), 0);
    ASSERT_EQ(configure(holder, qxtest::PersonalityDescription{}), 0);
    kalsim::user::File r1, r2;
    ASSERT_EQ(r1.open(kFpgaInterface), 0);
    ASSERT_EQ(r2.open(kFpgaInterface), 0);
    std::atomic<bool> stop{false};
    const auto reader = [&](kalsim::user::File& file, uint32_t words) {
      return [&, words] {
        int32_t worst = 0;
        for (int i = 0; i < 400 && !stop.load(); ++i) {
          const int32_t code = words == 1 ? send<turnops::qxvyr_read32>(file, {kTurnSignatureRegister, 0})
                                          : sessionRead(file, kTurnSignatureRegister, words);
          if (code != 0) worst = code;
        }
        return worst;
      };
    };
    qxtest::OnThread one(reader(r1, 1));
    qxtest::OnThread three(reader(r2, 3));
    qxtest::PersonalityRequest half{qxtest::PersonalityDescription{}};
    half.bitfile.resize(half.bitfile.size() / 2);
    int refused = 0;
    for (int round = 0; round < 6; ++round) {
      EXPECT_NE(download(holder, half), 0);
      kalsim::user::File b;
      ASSERT_EQ(b.open(kFpgaInterface), 0);
      if (configure(b, qxtest::PersonalityDescription{}) != 0) ++refused;
    }
    stop = true;
    EXPECT_EQ(one.join(), 0);
    EXPECT_EQ(three.join(), 0);
    EXPECT_EQ(refused, 0) << "good opens refused beside the readers";
    EXPECT_EQ(signatureNow(r1), expected);
  }
  remove();
}

} // namespace
