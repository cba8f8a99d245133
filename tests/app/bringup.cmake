# The bringup step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS bringup)

# Basecard bring-up on the device's maps: the steps in the order given, each with its status and
# virtual time; a board fault fails its step and the program; unknown steps and faults are usage
# errors that name the known ones.
# The board's knobs act on the device step: --help lists them in its group, not the bringup or road step's.
expect(0 stdout "Options of the device step:(\n|\n [^\n]*)*\n  --fault NAME[^\n]*(\n|\n [^\n]*)*\n  --iq-variant N[^\n]*(\n|\n [^\n]*)*\n  --iq-tmp112 CODE[^\n]*(\n|\n [^\n]*)*\nOptions of the bringup step:(\n|\n [^\n]*)*\n  --bringup STEP\\[,STEP...\\]" --help)
expect(2 stderr "--bringup: no bring-up step \"bogus\"; the steps are links, sensors, power, clock, refclk, dac, adc, jesd, cal" --bringup links,bogus)
expect(2 stderr "--fault: fault \"rail:rx:32\": the bit: \"32\" is wider than 5 bits, above 31; the power step waits for bits 3, 7, 11, 19, 27 and 31 of rx\n" --bringup power --fault rail:rx:32)
expect(2 stderr "--fault: fault \"rail:tx:\": the bit: no number is given; the power step waits for bit 3 of tx\n" --fault rail:tx:)
# A rail fault on a status bit the power step does not wait for would change nothing: refused, with
# the bits that show. Each rail's bits the help names fail the power step.
expect(2 stderr "--fault: fault \"rail:main1:3\": the power step waits for bit 27 of main1 only, not bit 3\n" --fault rail:main1:3)
expect(2 stderr "--fault: fault \"rail:tx:0\": the power step waits for bit 3 of tx only, not bit 0\n" --fault rail:tx:0)
expect(2 stderr "--fault: fault \"rail:main2:31\": the power step waits for bit 19 of main2 only, not bit 31\n" --fault rail:main2:31)
expect(2 stderr "--fault: fault \"rail:rx:5\": the power step waits for bits 3, 7, 11, 19, 27 and 31 of rx only, not bit 5\n"
       --fault rail:rx:5)
foreach(fault rail:tx:3 rail:rx:31 rail:main1:27 rail:main2:19)
  expect(1 stdout "\\] power: status -1074098142 \\(a basecard supply or rail did not report good\\)" --bringup power --fault ${fault})
endforeach()
# The steps run in the order given (every step on its own is in the bring-up files).
expect(0 stdout "\\] sensors: status 0 .*\\] links: status 0 " --bringup sensors,links)
expect(2 stderr "--fault: no fault \"nope\"; the faults are startup-supplies, rail:tx:3, rail:rx:3\\|7\\|11\\|19\\|27\\|31, rail:main1:27, rail:main2:19, monitors-busy, absent:iq-in.*, lane-error:4\\|5\\|6\\|7, rx-not-ready"
       --fault nope)
expect(0 stdout "\\[bringup   \\] links: status 0 \\(success\\).*\\[bringup   \\]   IQ external-calibration card: port 2, status 0 \\(success\\), link status word 0x21\n.*\\[bringup   \\] sensors: status 0 \\(success\\).*\\[bringup   \\] power: status 0 \\(success\\), 51[0-9]\\.[0-9] ms virtual\n.*words written \\(12\\): 0xC0BF@0x10864 "
       --bringup links,sensors,power)
expect(1 stdout "\\[bringup   \\] power: status -1074098142 \\(a basecard supply or rail did not report good\\), [0-9.]+ ms virtual\n.*words written \\(0\\): none"
       --bringup power --fault startup-supplies)
expect(1 stdout "power: status -1074098142 .*words written \\(10\\)" --bringup power --fault rail:rx:19)
expect(1 stdout "IQ input card: port 1, status -52024 \\(hardware did not reach the expected state\\)" --bringup links --fault absent:iq-in)
expect(1 stdout "sensors: status -52007" --bringup sensors --fault monitors-busy)
