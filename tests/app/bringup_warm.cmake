# The bringup step's warm bring-up through the basecard manager after an FPGA reload (rules in
# expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS bringup)

# The reload takes no virtual time; each warm step's line with its time (the ADC kept its
# configuration and is skipped), the total of the mandated 44.2 ms, then the device restarted on
# the reloaded FPGA.
expect(0 stdout "\\[bringup   \\] cold: status 0 \\(success\\).*\n\\[bringup   \\] warm/reload: status 0 \\(success\\), 0\\.0 ms virtual\n\\[bringup   \\] warm/registers: status 0 \\(success\\), 0\\.0 ms virtual\n.*warm/clock: status 0 \\(success\\), 0\\.[0-9] ms virtual\n.*warm/dac: status 0 \\(success\\), 25\\.[0-9] ms virtual\n.*warm/adc: status 0 \\(success\\), 0\\.0 ms virtual\n.*warm/jesd: status 0 \\(success\\), 19\\.[0-9] ms virtual\n\\[bringup   \\] warm: status 0 \\(success\\), 44\\.[0-9] ms virtual\n\\[bringup   \\] warm: device restarted after the reload: 0 \\(success\\); state 1"
       --bringup cold,warm)
# The steps after it run on the restarted device's maps, the reference on a clock brought up there.
expect(0 stdout "warm: device restarted after the reload: 0 \\(success\\).*\n\\[bringup   \\] clock: status 0 \\(success\\).*\n\\[bringup   \\] dac: status 0 \\(success\\).*\n\\[bringup   \\] reference onboard:1000 .*: status 0 \\(success\\)"
       --bringup cold,warm,clock,dac --reference onboard:1000)
expect(0 stdout "warm: device restarted after the reload: 0 \\(success\\).*\n\\[bringup   \\] clock: status 0 \\(success\\).*\n\\[bringup   \\] reference pxi .*: status 0 \\(success\\)"
       --bringup clock,warm --reference pxi)
# A fault shows at its warm step; the device still restarts and the program fails.
expect(1 stdout "\\[bringup   \\] warm/jesd: status -1074098153 \\(a JESD204 link did not come up\\).*\n\\[bringup   \\] warm: status -1074098153 .*\n\\[bringup   \\] warm: device restarted after the reload: 0 \\(success\\)"
       --bringup cold,warm --fault tx-lanes)
# Without the cold bring-up before it the CPLD holds no reference selection (0): the warm path stops
# at the clock step, and the device still restarts.
expect(1 stdout "\\[bringup   \\] warm/clock: status -1074098126 .*\n\\[bringup   \\] warm: status -1074098126 .*\n\\[bringup   \\] warm: device restarted after the reload: 0 \\(success\\)"
       --bringup warm)
# The restarted device's flash reads through the bridge's window placed again after the reload.
set(STEPS bringup,flash)
expect(0 stdout "warm: device restarted after the reload: 0 \\(success\\).*\n\\[flash     \\] the device's board flash object: 128 MiB device, 256 KiB blocks; status 0 \\(success\\).*partition 81 rewritten: 1048576 bytes, token 163 -> 164; status 0 \\(success\\)"
       --bringup cold,warm)
