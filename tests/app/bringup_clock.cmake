# The bringup step's clock and reference step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS bringup)

# The basecard clock: the cold bring-up with the LMK04828's identity and the FPGA clocking status,
# the reference outputs switched off, and --reference committed for a reserving client with the
# registers the commit wrote (from the cold bring-up's Onboard at calibration code 2048). A chip
# identity other than the capability record's, clocks that never lock and a lost lock fail the
# clock step; a RefIn frequency the clock cannot take writes nothing; malformed text is a usage error.
expect(0 stdout "--reference onboard\\[:CALDAC\\]\\|refin:HZ\\|pxi" --help)
expect(0 stdout "\\[bringup   \\] clock: status 0 \\(success\\), [0-9.]+ ms virtual\n[^\n]*LMK04828 product 0x0006 revision 7 [^\n]*\n[^\n]*clocking status 0x30070006: FPGA clocks locked, lock lost no\n[^\n]*\\] refclk: status 0 \\(success\\), [0-9.]+ ms virtual\n[^\n]*registers written \\(2\\): 0x2@0x10848 0x204@0x10844\n"
       --bringup clock,refclk)
expect(1 stdout "\\[bringup   \\] clock: status -52024 \\(hardware did not reach the expected state\\), [0-9.]+ ms virtual\n[^\n]*product 0xFFF9 revision 7 \\(the capability record says 0x0006 revision 7\\)"
       --bringup clock --fault lmk-identity)
expect(1 stdout "clock: status -1074097950 \\(a clock did not lock[^\n]*\n[^\n]*\n[^\n]*FPGA clocks not locked" --bringup clock --fault fpga-clock-unlocked)
expect(1 stdout "clock: status -1074097950 [^\n]*\n[^\n]*\n[^\n]*FPGA clocks locked, lock lost yes" --bringup clock --fault lock-lost)
expect(0 stdout "reference refin:100000000 \\(source RefIn, calDac 2048, freq 100000000 Hz\\): status 0 \\(success\\)[^\n]*\n[^\n]*registers written \\(3\\): 0x211@0x10844 0x221@0x10850 0xA@0x11550 \\(LMK 0x154\\)\n"
       --bringup clock --reference refin:100000000)
expect(0 stdout "reference onboard:3000 [^\n]*status 0 [^\n]*\n[^\n]*registers written \\(2\\): 0x214@0x10844 0x11BB80@0x108A4\n"
       --bringup clock --reference onboard:3000)
expect(0 stdout "reference onboard [^\n]*status 0 [^\n]*\n[^\n]*registers written \\(0\\): none\n" --bringup clock --reference onboard)
# Without the clock step the clock comes up first.
expect(0 stdout "\\] clock: status 0 .*reference pxi [^\n]*\n[^\n]*registers written \\(3\\): 0x212@0x10844 0x121@0x10850 0xA@0x11550" --reference pxi)
# A RefIn the clock does not take is refused before anything loads.
expect(2 stderr "--reference: the frequency of \"refin:20000000\": the clock takes a RefIn of 10 or 100 MHz \\(10000000 or 100000000\\)"
       --bringup clock --reference refin:20000000)
expect(2 stderr "--reference: the frequency of \"refin:12345\"" --reference refin:12345)
# Every source the help documents, with the ends of the calibration code.
foreach(reference onboard onboard:0 onboard:4095 refin:10000000 refin:100000000 pxi)
  ends(--bringup clock --reference ${reference})
endforeach()
expect(1 stdout "reference pxi: not committed, the clock did not come up" --reference pxi --fault fpga-clock-unlocked)
expect(2 stderr "--reference: \"refin\" is not onboard\\[:CALDAC\\], refin:HZ or pxi" --reference refin)
expect(2 stderr "--reference: \"Onboard\" is not" --reference Onboard)
expect(2 stderr "--reference: the calibration DAC code of \"onboard:4096\": .*wider than 12 bits" --reference onboard:4096)
expect(2 stderr "--reference: the frequency of \"refin:-1\": .*negative" --reference refin:-1)
expect(2 stderr "--reference: the frequency of \"refin:0x100000000\": .*wider than 32 bits" --reference refin:0x100000000)
