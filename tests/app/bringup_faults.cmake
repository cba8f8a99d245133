# The bringup step's documented faults (rules in expect.cmake), apart from bringup.cmake so that each
# entry stays short under the sanitizers.
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS bringup)

# The faults the help documents that no other case runs (the rest with the device's start cases),
# each on the bring-up step it spoils (the step is refused without --bringup, which would leave the
# fault unread): fault, steps, exit code, what the step prints. cal-power-good is left out: the start
# polls the calibration card's power for seconds of wall time before it gives up.
set(jesd_down "cold/jesd: status -1074098153 \\(a JESD204 link did not come up\\)")
foreach(row "dac-identity|cold|1|cold/dac: status -52024 " "dac-busy|cold|1|cold/dac: status -52007 "
            "adc-identity|cold|1|cold/adc: status -52024 " "rx-lanes|cold|1|${jesd_down}"
            "rx-not-ready|cold|1|${jesd_down}" "lane-error:7|cold|1|${jesd_down}"
            "cal-synth-unlocked|cal|0|die identifier 1 \\(expected 1\\), synthesizer not locked\n"
            "tmp112-not-ready|iq|1|\\] iq: status -52024 ")
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 fault)
  list(GET row 1 step)
  list(GET row 2 exit)
  list(GET row 3 pattern)
  expect(${exit} stdout "${pattern}" --bringup ${step} --fault ${fault})
endforeach()
