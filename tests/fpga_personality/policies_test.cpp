// Whether a personality may open and whether it needs a download: the download policy by reason and
// open count with refusal codes of every sign, the open policy's flags and signatures, the signature
// register's four reads, and the check after a download.
#include <optional>
#include <string>

#include "fpga_interface/personality/personality_policies.h"
#include "platform/status/status_codes.h"
#include "support/fpga_interface_fixture.h"

namespace {

using nQX9713K000::nQXAPAL000::tStatus;
using qxvyr::Signature;

constexpr uint32_t kSignatureOffset = 0x2010; // where the simulated personality puts its register

Signature signature(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  Signature words;
  for (uint32_t word : {a, b, c, d}) words.push_back(word);
  return words;
}

// A board base over the simulated board whose FPGA reset support a case chooses.
class StubBoard : public wqtvyr::BoardSoftVexl {
public:
  StubBoard(nQX9713K000::nQXAPAL000::tPCIDevice& device, qxvyr::IoAccessorMappedLittleEndian* bar,
            qxvyr::IoAccessorMappedLittleEndian* fpgaWindow, tStatus& status)
      : BoardSoftVexl(device, bar, fpgaWindow, wqtvyr::BoardWindows{}, status) {}
  bool supportsFpgaReset() override { return supportsReset; }
  void programFpga(const nQX9713K000::nQXAPAL000::tPageList&, tStatus&) override {}
  bool supportsReset = true;
};

TEST(DownloadPolicyTest, ReasonsCountsAndRefusalCodes) {
  const struct {
    uint32_t reason, open;
    int32_t refusal;
    bool allowed;
    int64_t code;
  } cases[] = {
      {0, 0, -77, true, 0},      {0, 1, -77, false, -77},    {1, 1, -77, true, 0},
      {1, 2, -77, false, -77},   {2, 0, -77, false, -77},    {0, 1, 0, false, -61141},
      {0, 1, 12, false, -61141}, {1, 3, 0, false, -61141},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "reason " << c.reason << " open " << c.open << " refusal " << c.refusal);
    const uint32_t open = c.open;
    const qxvyr::StampedCode refusal(static_cast<uint32_t>(c.refusal));
    qxvyr::FpgaDownloadPolicySingleFpgaSession policy(&open, &refusal);
    tStatus status;
    EXPECT_EQ(policy.isDownloadAllowed(c.reason, status), c.allowed);
    EXPECT_EQ(status.getCode(), c.code);
  }
  const uint32_t open = 0;
  const qxvyr::StampedCode refusal(static_cast<uint32_t>(-77));
  qxvyr::FpgaDownloadPolicySingleFpgaSession policy(&open, &refusal);
  tStatus failed;
  failed.setCode(-5, "test", "test", 1);
  EXPECT_FALSE(policy.isDownloadAllowed(0, failed));
  EXPECT_EQ(failed.getCode(), -5);
}

class PersonalityPolicyTest : public qxtest::FpgaInterfaceTest {
protected:
  void SetUp() override {
    FpgaInterfaceTest::SetUp();
    build();
    reg.emplace(&*fpgaWindow);
    reg->setOffset(kSignatureOffset);
    tStatus status;
    stub.emplace(*device, &*barAccessor, &*fpgaWindow, status);
    ASSERT_EQ(status.getCode(), 0);
  }
  void TearDown() override {
    stub.reset();
    reg.reset();
    FpgaInterfaceTest::TearDown();
  }
  Signature running() {
    const auto& words = board->config().personality.signature;
    return signature(words[0], words[1], words[2], words[3]);
  }

  std::optional<qxvyr::SignatureRegisterCommon> reg;
  std::optional<StubBoard> stub;
};

TEST_F(PersonalityPolicyTest, TheSignatureIsFourReadsOfOneRegister) {
  tStatus status;
  const Signature first = reg->readSignature(status);
  const Signature second = reg->readSignature(status);
  ASSERT_TRUE(status.isClean());
  ASSERT_EQ(first.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(first[i], running()[i]);
    EXPECT_EQ(second[i], running()[i]);
  }
  qxvyr::SignatureRegisterCommon unset(&*fpgaWindow);
  tStatus refused;
  const Signature none = unset.readSignature(refused);
  EXPECT_EQ(refused.getCode(), nQX9713K000::nQXAPAL000::kStatusInvalidParameter);
  EXPECT_EQ(none[0], 0u);
}

// Every read of the register moves the one position its words are handed out from, so a read of the
// four may start at any of them: the words in turn match from wherever they start, the same words in
// another order do not.
TEST_F(PersonalityPolicyTest, TheWordsMatchInTurnFromWhicheverWordTheReadStarts) {
  const Signature own = running();
  const Signature swapped = signature(own[0], own[2], own[1], own[3]);
  const uint32_t open = 1;
  const qxvyr::StampedCode refusal(static_cast<uint32_t>(-77));
  qxvyr::FpgaDownloadPolicySingleFpgaSession download(&open, &refusal);
  qxvyr::OpenFpgaSessionPolicyCommon policy(&download, &*reg, &*stub);
  for (const bool acceptAny : {false, true}) {
    board->personality().setAcceptAnySignature(acceptAny);
    for (uint32_t before = 0; before < 4; ++before) {
      SCOPED_TRACE(testing::Message() << (acceptAny ? "all-accepting image, " : "") << before << " words read before");
      tStatus status;
      for (uint32_t i = 0; i < before; ++i) fpgaWindow->read32(kSignatureOffset, status);
      bool needed = true;
      EXPECT_TRUE(policy.canOpen(0, own, needed, status));
      EXPECT_FALSE(needed);
      EXPECT_EQ(status.getCode(), 0);
      // The check after a download reads from where the position stands too.
      for (uint32_t i = 0; i < before; ++i) fpgaWindow->read32(kSignatureOffset, status);
      qxvyr::checkSignatureAfterDownload(*reg, own, status);
      EXPECT_EQ(status.getCode(), 0);
      for (uint32_t i = 0; i < before; ++i) fpgaWindow->read32(kSignatureOffset, status);
      tStatus refused;
      EXPECT_EQ(policy.canOpen(0, swapped, needed, refused), acceptAny);
      EXPECT_EQ(refused.getCode(), acceptAny ? 0 : -77);
    }
  }
}

TEST_F(PersonalityPolicyTest, CanOpenByFlagsSignaturesAndOpenCount) {
  const Signature other = signature(1, 2, 3, 4);
  const struct {
    const char* name;
    uint32_t flags;
    bool sameSignature;
    bool acceptAny;
    bool supportsReset;
    uint32_t open;
    int32_t refusal;
    bool allowed;
    bool downloadNeeded;
    int64_t code;
    bool readsSignature;
  } cases[] = {
      {"use as it runs", 0x2000000, false, false, true, 1, -77, true, false, 0, false},
      {"bits 25 and 29 count as 25", 0x22000000, false, false, true, 1, -77, true, false, 0, false},
      {"always download", 0x20000000, true, false, true, 0, -77, true, true, 0, false},
      {"always download, another open", 0x20000000, true, false, true, 1, -77, false, false, -77, false},
      {"signature matches", 0, true, false, true, 1, -77, true, false, 0, true},
      {"signature differs", 0, false, false, true, 0, -77, true, true, 0, true},
      {"signature differs, another open", 0, false, false, true, 1, 0, false, false, -61141, true},
      {"all-accepting FPGA", 0, false, true, true, 1, -77, true, false, 0, true},
      {"no FPGA reset", 0x2000000, true, false, false, 0, -77, true, true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board->personality().setAcceptAnySignature(c.acceptAny);
    stub->supportsReset = c.supportsReset;
    const uint32_t open = c.open;
    const qxvyr::StampedCode refusal(static_cast<uint32_t>(c.refusal));
    qxvyr::FpgaDownloadPolicySingleFpgaSession download(&open, &refusal);
    qxvyr::OpenFpgaSessionPolicyCommon policy(&download, &*reg, &*stub);
    bool downloadNeeded = !c.downloadNeeded;
    tStatus status;
    const Signature expected = c.sameSignature ? running() : other;
    EXPECT_EQ(policy.canOpen(c.flags, expected, downloadNeeded, status), c.allowed);
    EXPECT_EQ(downloadNeeded, c.downloadNeeded);
    EXPECT_EQ(status.getCode(), c.code);

    // On an image nothing verified a by-signature open matches nothing: it needs a download.
    {
      bool allowed = !c.allowed;
      bool needed = !c.downloadNeeded;
      tStatus unverified;
      EXPECT_EQ(policy.decideOnUnverifiedImage(c.flags, allowed, needed, unverified), allowed);
      const bool free = c.open == 0;
      EXPECT_EQ(allowed, c.readsSignature ? free : c.allowed);
      EXPECT_EQ(needed, c.readsSignature ? free : c.downloadNeeded);
      EXPECT_EQ(unverified.getCode(), !c.readsSignature ? c.code : free ? 0 : c.refusal < 0 ? c.refusal : -61141);
    }

    // The same answer without a read, from what the register reports; none where the answer needs
    // the register and nothing is known of it.
    tStatus scratch;
    const Signature reported = reg->readSignature(scratch);
    for (const Signature* known : {&reported, static_cast<const Signature*>(nullptr)}) {
      SCOPED_TRACE(known != nullptr ? "known" : "unknown");
      bool allowed = !c.allowed;
      bool needed = !c.downloadNeeded;
      tStatus early;
      const bool decided = policy.decideWithoutReading(known, c.flags, expected, allowed, needed, early);
      EXPECT_EQ(decided, known != nullptr || !c.readsSignature);
      if (decided) {
        EXPECT_EQ(allowed, c.allowed);
        EXPECT_EQ(needed, c.downloadNeeded);
        EXPECT_EQ(early.getCode(), c.code);
      } else {
        EXPECT_EQ(allowed, !c.allowed);
        EXPECT_EQ(early.getCode(), 0);
      }
    }
  }
}

TEST_F(PersonalityPolicyTest, TheCheckAfterADownload) {
  const struct {
    const char* name;
    bool sameSignature;
    bool acceptAny;
    int64_t code;
  } cases[] = {
      {"matching", true, false, 0},
      {"differing", false, false, -61018},
      {"all-accepting", false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    board->personality().setAcceptAnySignature(c.acceptAny);
    kalsim::log::clear();
    tStatus status;
    // What was kept of the image before goes; what the register reports now is kept, accepted or not.
    reg->keepVerified(signature(7, 7, 7, 7));
    qxvyr::checkSignatureAfterDownload(*reg, c.sameSignature ? running() : signature(9, 9, 9, 9), status);
    EXPECT_EQ(status.getCode(), c.code);
    tStatus scratch;
    const Signature reported = reg->readSignature(scratch);
    const Signature* kept = reg->getVerified();
    ASSERT_NE(kept, nullptr);
    {
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ((*kept)[i], reported[i]);
      // Kept of the register where it was read: not of another, and again once it is back.
      reg->setOffset(kSignatureOffset + 0x100);
      EXPECT_EQ(reg->getVerified(), nullptr);
      reg->setOffset(kSignatureOffset);
      EXPECT_EQ(reg->getVerified(), kept);
    }
    EXPECT_EQ(kalsim::log::text().find("Error -61018 (StatusCode::DownloadError): Downloaded Bitfile Signature and "
                                       "Signature on FPGA do not match after download.") != std::string::npos,
              c.code != 0);
  }
  // The board's all-accepting value is the driver's.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(board::fpga::kAcceptAnySignature[i], qxvyr::kAcceptAnySignature[i]);
}

} // namespace
