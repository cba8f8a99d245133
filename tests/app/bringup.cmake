# The bringup step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS bringup)

# Basecard bring-up on the device's maps: the steps in the order given, each with its status and
# virtual time; a board fault fails its step and the program; unknown steps and faults are usage
# errors that name the known ones.
expect(0 stdout "--bringup STEP\\[,STEP...\\].*--fault NAME" --help)
expect(2 stderr "--bringup: no bring-up step \"bogus\"; the steps are links, sensors, power, clock, refclk, dac, adc, jesd, cal" --bringup links,bogus)
expect(2 stderr "--fault: fault \"rail:rx:32\": the bit \\(0 to 31\\): \"32\" is wider than 5 bits" --bringup power --fault rail:rx:32)
expect(2 stderr "--fault: fault \"rail:tx:\": the bit \\(0 to 31\\): no number is given" --fault rail:tx:)
# The faults the help documents that no other case runs (the rest with the device's start cases):
# the run ends as a run may. cal-power-good is left out: the start polls the calibration card's
# power for seconds of wall time before it gives up.
foreach(fault dac-identity dac-busy adc-identity rx-lanes rx-not-ready cal-synth-unlocked tmp112-not-ready lane-error:7)
  ends(--fault ${fault})
endforeach()
# The steps run in the order given (every step on its own is in the bring-up files).
expect(0 stdout "\\] sensors: status 0 .*\\] links: status 0 " --bringup sensors,links)
expect(2 stderr "--fault: no fault \"nope\"; the faults are startup-supplies, rail:tx\\|rx\\|main1\\|main2:BIT, monitors-busy, absent:iq-in"
       --fault nope)
expect(0 stdout "\\[bringup   \\] links: status 0 \\(success\\).*\\[bringup   \\]   IQ external-calibration card: port 2, status 0 \\(success\\), link status word 0x21\n.*\\[bringup   \\] sensors: status 0 \\(success\\).*\\[bringup   \\] power: status 0 \\(success\\), 51[0-9]\\.[0-9] ms virtual\n.*words written \\(12\\): 0xC0BF@0x10864 "
       --bringup links,sensors,power)
expect(1 stdout "\\[bringup   \\] power: status -1074098142 \\(a basecard supply or rail did not report good\\), [0-9.]+ ms virtual\n.*words written \\(0\\): none"
       --bringup power --fault startup-supplies)
expect(1 stdout "power: status -1074098142 .*words written \\(10\\)" --bringup power --fault rail:rx:19)
expect(1 stdout "IQ input card: port 1, status -52024 \\(hardware did not reach the expected state\\)" --bringup links --fault absent:iq-in)
expect(1 stdout "sensors: status -52007" --bringup sensors --fault monitors-busy)
