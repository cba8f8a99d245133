# The list-comp step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS list-comp)

# A list compiled from requests alone on the started device: each step commits half the last step's
# gain, one write of the gain pair to the block's first register per step; played on the list
# engine the program leaves the registers of the direct commits. Named without the option the step
# is refused (it would do nothing); a count outside 1 to 4 is a usage error.
expect(0 stdout "on the started device, through user files of qx9713k_qx9713k\n.*step 0: gain 0.5/0.5 committed\n[^\n]*list initiated\n[^\n]*program: 8 words \\(the gain block untouched during the compile\\)\n.*0x0000100000100000 0x0002000100001000  opcode 2 subsystem 1 address 0x1000\n[^\n]*list run leaves the same registers as the direct commits: yes"
       --list-compile 1)
expect(0 stdout "step 1: gain 0.25/0.25 committed\n[^\n]*list initiated\n[^\n]*program: 12 words.*0x0000080000080000 0x0002000100001000.*same registers as the direct commits: yes"
       --list-compile 2)
expect(0 stdout "step 3: gain 0.0625/0.0625 committed\n[^\n]*list initiated\n[^\n]*program: 20 words.*0x0000020000020000 0x0002000100001000.*same registers as the direct commits: yes"
       --list-compile 4)
expect(2 stderr "--steps: the list-comp step does nothing without --list-compile; give it, or leave list-comp out of the list")
expect(2 stderr "--list-compile: STEPS is 0, not 1 to 4" --list-compile 0)
expect(2 stderr "--list-compile: STEPS is 5, not 1 to 4" --list-compile 5)
expect(2 stderr "--list-compile: \"two\" is not a number" --list-compile two)
# The step count no case above compiles.
ends(--list-compile 3)
# An IQ card variant without a sensor the driver knows holds the instrument FPGA stage: the list's
# bind is refused, as --iq-variant's help says.
expect(1 stdout "list-mode bind at 2400.0/2404.0: -52006 \\(register or capability not present\\)\n.*\\[list-comp \\] FAILED\n"
       --list-compile 1 --iq-variant 2)
