# The bringup step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS bringup)

# Basecard bring-up on the device's maps: the steps in the order given, each with its status and
# virtual time; a board fault fails its step and the program; unknown steps and faults are usage
# errors that name the known ones.
expect(0 stdout "--bringup STEP\\[,STEP...\\].*--fault NAME" --help)
expect(2 stderr "--bringup: no bring-up step \"bogus\"; the steps are links, sensors, power, clock, refclk, dac, adc, jesd, cal" --bringup links,bogus)
expect(2 stderr "--fault: no fault \"rail:rx:32\"|--fault: fault \"rail:rx:32\": the bit" --bringup power --fault rail:rx:32)
expect(2 stderr "--fault: no fault \"nope\"; the faults are startup-supplies, rail:tx\\|rx\\|main1\\|main2:BIT, monitors-busy, absent:iq-in"
       --fault nope)
expect(0 stdout "\\[bringup   \\] links: status 0 \\(success\\).*\\[bringup   \\]   IQ external-calibration card: port 2, status 0 \\(success\\), link status word 0x21\n.*\\[bringup   \\] sensors: status 0 \\(success\\).*\\[bringup   \\] power: status 0 \\(success\\), 51[0-9]\\.[0-9] ms virtual\n.*words written \\(12\\): 0xC0BF@0x10864 "
       --bringup links,sensors,power)
expect(1 stdout "\\[bringup   \\] power: status -1074098142 \\(a basecard supply or rail did not report good\\), [0-9.]+ ms virtual\n.*words written \\(0\\): none"
       --bringup power --fault startup-supplies)
expect(1 stdout "power: status -1074098142 .*words written \\(10\\)" --bringup power --fault rail:rx:19)
expect(1 stdout "IQ input card: port 1, status -52024 \\(hardware did not reach the expected state\\)" --bringup links --fault absent:iq-in)
expect(1 stdout "sensors: status -52007" --bringup sensors --fault monitors-busy)
