// The primitive interface's defaults: every message slot on a primitive that provides nothing and on
// one that provides only the narrow forms, and the order of component identifiers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/status/status.h"
#include "primitive_framework/primitive.h"

namespace {

using cbak::iPrimitive;
using nQXAPALS100::tExtendedStatus;
using nQXAPALS100::tStatus;

// Reported by a default when the primitive provides neither the slot nor a narrower form that can
// stand in for it.
constexpr int64_t kPrimitiveNotProvided = -52002;

// Overrides nothing and provides nothing, so each call ends in one of the interface's own
// defaults.
class Bare : public iPrimitive {
public:
  Bare() : iPrimitive(0) {}
};

// Provides the narrow forms and records which body a call reached.
class Narrow : public iPrimitive {
public:
  // The mask has to agree with the overrides below: a wider default falls back to a narrow body
  // only when the mask lists it.
  Narrow()
      : iPrimitive(cbak::providedMessages<kSendMessage, kCheckStatus, kSetSwitches, kSetGains, kSetFilters>()) {}
  // Overriding one overload hides the others of that name in this class, which is why a
  // using-declaration follows it.
  void ConfigV1_sendMessage(const unsigned int&, const ConfigV1_MessageType&, tStatus& status) override {
    // Every body returns before recording when an error is already set, so an empty log means that
    // no body did any work.
    if (status.isFatal()) return;
    reached.push_back(kSendMessage);
  }
  using iPrimitive::ConfigV1_sendMessage;
  void ConfigV1_checkStatus(unsigned int, int& result, tStatus& status) override {
    if (status.isFatal()) return;
    reached.push_back(kCheckStatus);
    // A value that callers do not start with, so a test can tell that the wide form passed the
    // narrow result through.
    result = 7;
  }
  void ConfigV1_setSwitches(unsigned int, const ConfigV1ki::SwitchSetting*, unsigned int, tStatus& status) override {
    if (status.isFatal()) return;
    reached.push_back(kSetSwitches);
  }
  void ConfigV1_setGains(unsigned int, const ConfigV1ki::GainSetting*, unsigned int, tStatus& status) override {
    if (status.isFatal()) return;
    reached.push_back(kSetGains);
  }
  using iPrimitive::ConfigV1_setGains;
  void ConfigV1_setFilters(unsigned int, const ConfigV1ki::FilterSetting*, unsigned int, tStatus& status) override {
    if (status.isFatal()) return;
    reached.push_back(kSetFilters);
  }
  // One entry for each body run, in call order; a fallback that ran a body twice would show as two
  // entries.
  std::vector<iPrimitive::tMessage> reached;
};

// Gives the opaque argument types an address to refer to. The bodies in Narrow leave those
// parameters unnamed and read nothing from them.
const uint32_t kPrimitiveMessageWord = 0x1234;
const ConfigV1_MessageType& primitiveMessageType() { return *reinterpret_cast<const ConfigV1_MessageType*>(&kPrimitiveMessageWord); }
const ConfigV1ki::SessionInformation& primitiveSession() {
  return *reinterpret_cast<const ConfigV1ki::SessionInformation*>(&kPrimitiveMessageWord);
}
// Global because call() passes it by reference and the test inspects it afterwards. Tests set it
// again before each call, since a call may clear it.
ConfigV1ki::CheckStatusContext gContext;

// Calls one slot with plain arguments.
void call(iPrimitive& p, iPrimitive::tMessage slot, tStatus& status) {
  const unsigned int message = 5;
  int result = 0;
  unsigned int time = 0;
  const ConfigV1ki::GainSetting gain{3, {1, 2, 0}};
  const BasecardConfigV1ki::AdcSettings adc{{1, 72, 0}, 1};
  const BasecardConfigV1ki::AdcInputBufferCurrentSettings current{{1, 72, 0}, 1};
  const ConfigV1ki::SettlingSetting settling{1, 2, {1, 2, 0}};
  const ConfigV1ki::ComponentUID uid{1, 2, 0};
  // Stands in for the setting types whose contents do not matter here; each case casts it to the
  // type its slot expects.
  const auto* opaque = reinterpret_cast<const void*>(&kPrimitiveMessageWord);
  const rfkyoreserve::ReservationClientID client{9};
  // The calls go through the interface reference, so overload choice is made on iPrimitive and the
  // override is found by virtual dispatch.
  switch (slot) {
  case iPrimitive::kSendMessage: p.ConfigV1_sendMessage(message, primitiveMessageType(), status); break;
  case iPrimitive::kSendMessageWithInstance: p.ConfigV1_sendMessage(1, message, primitiveMessageType(), status); break;
  case iPrimitive::kSendMessageWithSession: p.ConfigV1_sendMessage(1, message, primitiveMessageType(), primitiveSession(), status); break;
  case iPrimitive::kCheckStatus: p.ConfigV1_checkStatus(0, result, status); break;
  case iPrimitive::kCheckStatusWithContext: p.ConfigV1_checkStatusWithContext(0, result, gContext, status); break;
  case iPrimitive::kSetEnable: p.ConfigV1_setEnable(0, true, status); break;
  case iPrimitive::kSetOutputEnable: p.ConfigV1_setOutputEnable(0, true, status); break;
  case iPrimitive::kSetSwitches:
    p.ConfigV1_setSwitches(0, static_cast<const ConfigV1ki::SwitchSetting*>(opaque), 1, status);
    break;
  case iPrimitive::kSetReservableSwitches:
    p.ConfigV1_setReservableSwitches(0, static_cast<const ConfigV1ki::SwitchSetting*>(opaque), 1, client, status);
    break;
  case iPrimitive::kSetGainsWithClient: p.ConfigV1_setGains(0, &gain, 1, client, status); break;
  case iPrimitive::kSetGains: p.ConfigV1_setGains(0, &gain, 1, status); break;
  case iPrimitive::kSetFilters:
    p.ConfigV1_setFilters(0, static_cast<const ConfigV1ki::FilterSetting*>(opaque), 1, status);
    break;
  case iPrimitive::kSetReservableFilters:
    p.ConfigV1_setReservableFilters(0, static_cast<const ConfigV1ki::FilterSetting*>(opaque), 1, client, status);
    break;
  case iPrimitive::kSetCommonModeDACs:
    p.ConfigV1_setCommonModeDACs(0, *static_cast<const ConfigV1ki::CommonModeDACSetting*>(opaque), status);
    break;
  case iPrimitive::kSetCommonModeAuxSetting:
    p.ConfigV1_setCommonModeAuxSetting(0, uid, static_cast<const ConfigV1ki::CommonModeAuxSetting*>(opaque), 1,
                                       status);
    break;
  case iPrimitive::kRelockPll: p.relockPll(status); break;
  case iPrimitive::kSetAdcFullScale: p.BasecardConfigV1_setAdcFullScale(&adc, status); break;
  case iPrimitive::kSetAdcInputBufferCurrents: p.BasecardConfigV1_setAdcInputBufferCurrents(&current, status); break;
  case iPrimitive::kSetReferenceClockOutputEnable:
    p.BasecardConfigV1_setReferenceClockOutputEnable(1, client, true, status);
    break;
  case iPrimitive::kSetReferenceClockSource:
    p.BasecardConfigV1_setReferenceClockSource(
        3, client, static_cast<const BasecardConfigV1ki::ReferenceClockSourceSettings*>(opaque), status);
    break;
  case iPrimitive::kGetTimeSettled: p.BasecardConfigV1_getTimeSettled(0, time, status); break;
  case iPrimitive::kSetSettlingAfterIO: p.setSettlingAfterIO(0, settling, status); break;
  // FAIL returns from the function, which GoogleTest permits only where the return type is void,
  // so the outcome travels in status.
  default: FAIL() << "no slot " << slot;
  }
}

// Marks rows where no narrow body can take the call. The two table fields are int and not tMessage
// so that this value fits.
constexpr int kNone = -1;

struct SlotCase {
  iPrimitive::tMessage slot;
  // Differs from slot where the default simply forwards: kSetGainsWithClient on a bare primitive
  // is reported by kSetGains.
  int reportedAs;     // bare primitive: the slot whose default reports -52002
  int narrowReaches;  // narrow primitive: the body reached, or kNone (then -52002 at reportedAs)
};

// For example, kSendMessageWithSession forwards to the instance form. On a bare primitive that
// form reports the failure; on the narrow one it falls back again and ends in kSendMessage.
// kCheckStatusWithContext reports for itself, because its default looks for the narrow form before
// calling it.
const SlotCase kSlots[] = {
    {iPrimitive::kSendMessage, iPrimitive::kSendMessage, iPrimitive::kSendMessage},
    {iPrimitive::kSendMessageWithInstance, iPrimitive::kSendMessageWithInstance, iPrimitive::kSendMessage},
    {iPrimitive::kSendMessageWithSession, iPrimitive::kSendMessageWithInstance, iPrimitive::kSendMessage},
    {iPrimitive::kCheckStatus, iPrimitive::kCheckStatus, iPrimitive::kCheckStatus},
    {iPrimitive::kCheckStatusWithContext, iPrimitive::kCheckStatusWithContext, iPrimitive::kCheckStatus},
    {iPrimitive::kSetEnable, iPrimitive::kSetEnable, kNone},
    {iPrimitive::kSetOutputEnable, iPrimitive::kSetOutputEnable, kNone},
    {iPrimitive::kSetSwitches, iPrimitive::kSetSwitches, iPrimitive::kSetSwitches},
    {iPrimitive::kSetReservableSwitches, iPrimitive::kSetReservableSwitches, iPrimitive::kSetSwitches},
    {iPrimitive::kSetGainsWithClient, iPrimitive::kSetGains, iPrimitive::kSetGains},
    {iPrimitive::kSetGains, iPrimitive::kSetGains, iPrimitive::kSetGains},
    {iPrimitive::kSetFilters, iPrimitive::kSetFilters, iPrimitive::kSetFilters},
    {iPrimitive::kSetReservableFilters, iPrimitive::kSetReservableFilters, iPrimitive::kSetFilters},
    {iPrimitive::kSetCommonModeDACs, iPrimitive::kSetCommonModeDACs, kNone},
    {iPrimitive::kSetCommonModeAuxSetting, iPrimitive::kSetCommonModeAuxSetting, kNone},
    {iPrimitive::kRelockPll, iPrimitive::kRelockPll, kNone},
    {iPrimitive::kSetAdcFullScale, iPrimitive::kSetAdcFullScale, kNone},
    {iPrimitive::kSetAdcInputBufferCurrents, iPrimitive::kSetAdcInputBufferCurrents, kNone},
    {iPrimitive::kSetReferenceClockOutputEnable, iPrimitive::kSetReferenceClockOutputEnable, kNone},
    {iPrimitive::kSetReferenceClockSource, iPrimitive::kSetReferenceClockSource, kNone},
    {iPrimitive::kGetTimeSettled, iPrimitive::kGetTimeSettled, kNone},
    {iPrimitive::kSetSettlingAfterIO, iPrimitive::kSetSettlingAfterIO, kNone},
};
// A new slot stops the build until the table has another row and the number here is raised, so no
// slot goes untested by accident.
static_assert(std::size(kSlots) == iPrimitive::kMessageCount && iPrimitive::kMessageCount == 22);

// Where a slot's own default reports -52002 (the line in the interface's source).
uint64_t lineOf(iPrimitive::tMessage slot) {
  // The line is found by provoking the report, which keeps line numbers out of the test. It is the
  // slot's own line only if that slot reports for itself, so reportedAs must name such a slot.
  Bare bare;
  // The extended status is needed here because the test reads file, component and line besides the
  // code.
  tExtendedStatus status;
  call(bare, slot, status);
  return status.getLine();
}

TEST(PrimitiveDefaults, EachSlotOnABareAndANarrowPrimitive) {
  for (const SlotCase& c : kSlots) {
    SCOPED_TRACE("slot " + std::to_string(c.slot));
    {
      Bare bare;
      tExtendedStatus status;
      // Nonzero fields, so that a default which forgets to clear the context is noticed.
      gContext = {1, 2, 3};
      call(bare, c.slot, status);
      EXPECT_EQ(status.getCode(), kPrimitiveNotProvided);
      EXPECT_STREQ(status.getFile(), "source/shared/iPrimitive/iPrimitive");
      EXPECT_STREQ(status.getComponent(), "qx9713k");
      // This tells most for the forwarding rows: the line must be that of the slot forwarded to,
      // not that of the slot called.
      EXPECT_EQ(status.getLine(), lineOf(static_cast<iPrimitive::tMessage>(c.reportedAs)));
      // The context is cleared even though the call fails as not provided, so a caller does not
      // find old values in it.
      if (c.slot == iPrimitive::kCheckStatusWithContext) {
        EXPECT_EQ(gContext.flag, 0);
        EXPECT_EQ(gContext.value0, 0u);
        EXPECT_EQ(gContext.value1, 0u);
      }
    }
    {
      Narrow narrow;
      tExtendedStatus status;
      gContext = {1, 2, 3};
      call(narrow, c.slot, status);
      if (c.narrowReaches == kNone) {
        EXPECT_EQ(status.getCode(), kPrimitiveNotProvided);
        EXPECT_TRUE(narrow.reached.empty());
      } else {
        EXPECT_EQ(status.getCode(), 0);
        // Exactly one entry is expected: the fallback runs the narrow body once and touches no
        // other.
        EXPECT_EQ(narrow.reached, (std::vector<iPrimitive::tMessage>{
                                      static_cast<iPrimitive::tMessage>(c.narrowReaches)}));
      }
      if (c.slot == iPrimitive::kCheckStatusWithContext) {
        EXPECT_EQ(gContext.value0, 0u);
      }
    }
    {
      // An error already in the status: nothing reached, the code kept.
      Narrow narrow;
      tStatus status;
      // Any code below zero would do; -1 differs from what the defaults report, so a default that
      // overwrote it would be caught.
      status.setCode(-1, "test", "test", 1);
      gContext = {1, 2, 3};
      call(narrow, c.slot, status);
      EXPECT_EQ(status.getCode(), -1);
      EXPECT_TRUE(narrow.reached.empty());
      // The seed of 2 survives, so the context is cleared only after the status has been checked,
      // unlike in the two blocks above.
      EXPECT_EQ(gContext.value0, 2u);
    }
  }
}

TEST(PrimitiveDefaults, CheckWithContextReturnsTheNarrowResult) {
  Narrow narrow;
  tStatus status;
  int result = 0;
  ConfigV1ki::CheckStatusContext context{1, 2, 3};
  // Takes the fallback: the narrow body sets 7 and the default clears the context, as the narrow
  // form has none to fill in.
  narrow.ConfigV1_checkStatusWithContext(4, result, context, status);
  EXPECT_EQ(result, 7);
  EXPECT_EQ(context.flag, 0);
  EXPECT_EQ(context.value1, 0u);
  EXPECT_TRUE(narrow.provides(iPrimitive::kCheckStatus));
  // provides() reports the mask alone. The wide form answers false although calling it just
  // succeeded through the default.
  EXPECT_FALSE(narrow.provides(iPrimitive::kCheckStatusWithContext));
  // One past the last slot is answered with false, so a caller may ask about an out-of-range
  // number.
  EXPECT_FALSE(narrow.provides(iPrimitive::kMessageCount));
}

TEST(ComponentUID, OrdersByKindIndexAndSubIndexUnsigned) {
  // Listed in ascending order. The last entry tests the unsigned comparison: read as a signed
  // 16-bit number, 0x8000 would be -32768 and sort first.
  const ConfigV1ki::ComponentUID ordered[] = {{1, 57, 0}, {1, 72, 0}, {1, 72, 1}, {0x8000, 204, 0}};
  // All 16 pairs in both directions, including each element with itself, so an ordering that calls
  // equal items less would fail.
  for (size_t i = 0; i < std::size(ordered); ++i) {
    for (size_t j = 0; j < std::size(ordered); ++j) {
      EXPECT_EQ(ordered[i] < ordered[j], i < j) << i << " " << j;
      EXPECT_EQ(ordered[i] == ordered[j], i == j) << i << " " << j;
    }
  }
  // The largest index and sub-index do not outweigh the kind: 0 against 1 decides before the other
  // fields are looked at.
  EXPECT_TRUE((ConfigV1ki::ComponentUID{0, 255, 255} < ConfigV1ki::ComponentUID{1, 0, 0}));
  // Holds the listener record at 16 bytes, so an added field or changed padding is noticed here.
  EXPECT_EQ(sizeof(cbak::iPrimitive::PrimitiveListenerData), 16u);
}

} // namespace
