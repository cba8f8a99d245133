# The bringup step's warm path: an FPGA reload with the device's preparation before it and its own
# restore after it, as a reprogramming does (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS bringup)

# The reload takes no virtual time; the restore brings a new manager up warm (the IQ cards' power-ups
# take most of its time), and the instrument FPGA stage is good again.
expect(0 stdout "\\[bringup   \\] cold: status 0 \\(success\\).*\n\\[bringup   \\] warm/reload: status 0 \\(success\\), 0\\.[0-9] ms virtual\n\\[bringup   \\] warm/restore: status 0 \\(success\\), [0-9]+\\.[0-9] ms virtual\n\\[bringup   \\] warm: status 0 \\(success\\), [0-9]+\\.[0-9] ms virtual\n\\[bringup   \\] warm: state 1, instrument FPGA status 0 \\(success\\)"
       --bringup cold,warm)
# The steps after it run on the restored device's maps, the reference on a clock brought up there.
expect(0 stdout "warm: state 1, instrument FPGA status 0 \\(success\\).*\n\\[bringup   \\] clock: status 0 \\(success\\).*\n\\[bringup   \\] dac: status 0 \\(success\\).*\n\\[bringup   \\] reference onboard:1000 .*: status 0 \\(success\\)"
       --bringup cold,warm,clock,dac --reference onboard:1000)
expect(0 stdout "warm: state 1, instrument FPGA status 0 \\(success\\).*\n\\[bringup   \\] clock: status 0 \\(success\\).*\n\\[bringup   \\] reference pxi .*: status 0 \\(success\\)"
       --bringup clock,warm --reference pxi)
# A fault in the warm bring-up is the restore's status and the instrument FPGA stage's; the program
# fails.
expect(1 stdout "\\[bringup   \\] warm/restore: status -1074098153 \\(a JESD204 link did not come up\\).*\n\\[bringup   \\] warm: status -1074098153 .*\n\\[bringup   \\] warm: state 1, instrument FPGA status -1074098153"
       --bringup cold,warm --fault tx-lanes)
# Without the cold bring-up before it the CPLD holds no reference selection (0): the warm bring-up
# stops at the clock step. (The strap fault stops the device's own basecard stage before its
# bring-up; its code stays in the instrument FPGA stage.)
expect(1 stdout "\\[bringup   \\] warm/restore: status -1074098126 .*\n\\[bringup   \\] warm: status -1074098126 .*\n\\[bringup   \\] warm: state 1, instrument FPGA status -1074097903"
       --bringup warm --fault strap)
# The restored device's flash reads through the bridge's window placed again after the reload.
set(STEPS bringup,flash)
expect(0 stdout "warm: state 1, instrument FPGA status 0 \\(success\\).*\n\\[flash     \\] the device's board flash object: 128 MiB device, 256 KiB blocks; status 0 \\(success\\).*partition 81 rewritten: 1048576 bytes, token 163 -> 164; status 0 \\(success\\)"
       --bringup cold,warm)
