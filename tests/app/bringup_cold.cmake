# The bringup step's cold bring-up through the basecard manager (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS bringup)

# Each step's line with its virtual time, then the total of the mandated 559.2 ms of waits.
expect(0 stdout "\\[bringup   \\] cold/power: status 0 \\(success\\), 510\\.[0-9] ms virtual\n.*cold/clock: status 0 \\(success\\), 0\\.[0-9] ms virtual\n.*cold/dac: status 0 \\(success\\), 25\\.[0-9] ms virtual\n.*cold/adc: status 0 \\(success\\), 5\\.[0-9] ms virtual\n.*cold/jesd: status 0 \\(success\\), 19\\.[0-9] ms virtual\n\\[bringup   \\] cold: status 0 \\(success\\), 559\\.[0-9] ms virtual"
       --bringup cold)
# A fault stops the sequence at its step.
expect(1 stdout "\\[bringup   \\] cold/jesd: status -1074098153 \\(a JESD204 link did not come up\\)" --bringup cold --fault tx-lanes)
expect(1 stdout "\\[bringup   \\] cold/power: status -1074098142 .*\n\\[bringup   \\] cold: status -1074098142" --bringup cold --fault startup-supplies)
