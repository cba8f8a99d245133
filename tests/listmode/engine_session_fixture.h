// A list engine's shared parts for tests of its sessions: one assembler with the engine's traits, a
// fake command control recording into the journal, and the engine's turns.
#pragma once

#include <memory>

#include "fake_command_control.h"
#include "listmode_helpers.h"
#include "recording_listeners.h"
#include "register_access/listmode/pcode/assembler.h"
#include "register_access/listmode/session.h"
#include "support/platform_fixture.h"

namespace lmtest {

class EngineSessionTest : public qxtest::PlatformTest {
protected:
  void SetUp() override {
    PlatformTest::SetUp();
    nQXAPALS100::tStatus status;
    assembler = makeDriver<listmodek::pcode::Assembler>(status, status);
    assembler->setTraits(engineTraits());
    control = std::make_unique<FakeCommandControl>(journal);
  }

  Journal journal;
  listmodek::ListTurns turns; // the engine's, shared by its sessions
  DriverPtr<listmodek::pcode::Assembler> assembler;
  std::unique_ptr<FakeCommandControl> control;
};

} // namespace lmtest
