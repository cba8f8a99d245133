# The bringup step's calibration card, converters and links step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS bringup)

# --bringup cal: the calibration card's reset with its LMK04828 trace, MAX2871 words and die identifier.
expect(0 stdout "\\[bringup   \\] cal: status 0 \\(success\\), [0-9.]+ ms virtual\n.*read 0x005:0x5B read 0x004:0xD0 read 0x006:0x20.*LMK04828 programming: 40 writes, 3 reads\n.*R0 0x00280000, R1 0x40010640, R2 0x80008040, R3 0x00011F20, R4 0x63BE8810, R5 0x00400000\n.*die identifier 1 \\(expected 1\\), synthesizer locked"
       --bringup cal)
expect(1 stdout "cal: status -52024 .*read 0x005:0x5A\n.*LMK04828 programming: 33 writes, 1 reads" --bringup cal --fault cal-lmk-identity)
expect(1 stdout "cal: status -52024 .*die identifier 15 \\(expected 1\\)" --bringup cal --fault cal-die-id)
# The converters and links: in the order given, nothing added; the links alone fail their clocking
# check; each fault fails its step.
expect(0 stdout "\\[bringup   \\] dac: status 0 \\(success\\).*\\[bringup   \\] adc: status 0 \\(success\\).*\\[bringup   \\] jesd: status 0 \\(success\\), 19\\.[0-9] ms virtual\n\\[bringup   \\]   lanes' reset done: transmit 0x0F, receive 0x0F\n\\[bringup   \\]   transmit link \\(bit 10\\) 1, receive link \\(bits 2-4, bit 21\\) 0x7, 0"
       --bringup clock,dac,adc,jesd)
# (The strap fault stops the device's own basecard stage before its bring-up.)
expect(1 stdout "\\[bringup   \\] jesd: status -1074098153 \\(a JESD204 link did not come up\\)" --bringup jesd --fault strap)
expect(1 stdout "dac: status -1074097950 .*4025\\.[0-9] ms virtual" --bringup clock,dac --fault dac-pll)
expect(1 stdout "adc: status -52024" --bringup adc --fault adc-scratch)
expect(1 stdout "jesd: status -1074098153 .*3[01][0-9]\\.[0-9] ms virtual" --bringup clock,dac,adc,jesd --fault tx-lanes)
expect(1 stdout "jesd: status -1074098153 .*transmit link \\(bit 10\\) 0" --bringup clock,dac,adc,jesd --fault sysref-ignored)
expect(2 stderr "--fault: fault \"lane-error:9\": the lane" --bringup jesd --fault lane-error:9)
# The DAC checks the errors of its enabled lanes only: an error on another would change nothing and
# is refused; one on an enabled lane keeps the links down.
foreach(lane 0 3)
  expect(2 stderr "--fault: fault \"lane-error:${lane}\": the DAC checks the errors of its enabled lanes only: 4, 5, 6 and 7\n"
         --bringup clock,dac,adc,jesd --fault lane-error:${lane})
endforeach()
expect(1 stdout "jesd: status -1074098153 \\(a JESD204 link did not come up\\)" --bringup clock,dac,adc,jesd --fault lane-error:4)
