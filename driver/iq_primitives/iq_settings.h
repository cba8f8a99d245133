// The records the IQ daughter-card primitives take from their manager, and the message types they
// answer: 1 applies the stored settings, 6 (DAC gain only) applies a lower gain, 8 resets to the
// defaults and writes everything.
#pragma once

#include <stdint.h>

#include "primitive_framework/message_type.h"
#include "primitive_framework/primitive.h"

static_assert(sizeof(ConfigV1_MessageType) == 4);

namespace ConfigV1ki {

struct SwitchSetting {
  uint32_t value;
  ComponentUID uid;
};
static_assert(sizeof(SwitchSetting) == 8);

} // namespace ConfigV1ki

namespace wqtiqk {

using ConfigV1ki::ComponentUID;

enum tMessageType : uint32_t {
  kMessageApply = 1,
  kMessageApplyLowerGain = 6,
  kMessageReset = 8,
};

// A common-mode DAC code for a card.
struct CommonModeSetting {
  ComponentUID uid;
  uint32_t code;
};
static_assert(sizeof(CommonModeSetting) == 8);

// The four Vcom values of one pair (primary or secondary).
struct CommonModeIQSetting {
  ComponentUID uid;
  uint32_t values[4];
};
static_assert(sizeof(CommonModeIQSetting) == 20);

// Five bytes, as requests carry it.
struct __attribute__((packed)) SignalingModeSetting {
  ComponentUID uid;
  uint8_t mode;
};
static_assert(sizeof(SignalingModeSetting) == 5);

// A register as a check sees it: as it stands, or as the components before it in the same message
// leave it (the shadow, the word the next write would carry, the dirty flag).
struct RegisterView {
  uint32_t shadow;
  uint32_t next;
  bool dirty;
};

inline ConfigV1_MessageType messageOfType(uint32_t type) { return ConfigV1_MessageType{type}; }

} // namespace wqtiqk
