# The regmaps step on the instrument FPGA maps (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS regmaps)

# The instrument FPGA maps: listed with their elements; one built at its element on the instruction
# path, refreshed and dumped register by register; the timer block with its eleven members; the
# accessory through the aux-bus control's window, whose unaligned byte registers the accessor
# refuses. An FPGA map takes no base.
expect(0 stdout "WQTGenerationRegisters +map +at 2400/2402 .*qxVnaAcquisitionRegisters +map +at 2602/2608")
expect(0 stdout "WQTGenerationRegisters at 2400/2402 .*refresh status 0 \\(success\\)\n[^\n]*index +16  instruction 1:0x0010 +W  64 bits  shadow 0x0000000000000000\n.*index +99  instruction 1:0x0063 +R  64 bits.*\\] 54 registers\n"
       --regmap WQTGenerationRegisters)
expect(0 stdout "WQTTimerRegisters at 2400/1699/1680 .*block index +2  instruction 1:0x0402 .*member pllCounterA .*base index 48.*member settlingTimer8 .*base index 480\n.*settlingTimer8 index +5  instruction 1:0x05E5 +RW 32 bits.*\\] 63 registers\n"
       --regmap WQTTimerRegisters)
expect(0 stdout "accessory window at index 0x100.*refresh status -52005 .*not word-aligned.*index 0x0A1  instruction none \\(unaligned\\).*index 0x0A4  instruction 0:0x2D29 .*\\] 38 registers\n"
       --regmap RfVyrAccTarskFpgaRegMap)
expect(0 stdout "read  1:0x0063\n" --verbose --regmap WQTGenerationRegisters)
expect(2 stderr "--regmap: WQTGenerationRegisters is an instrument FPGA map, built at its element on the instruction path: it takes no @BASE"
       --regmap WQTGenerationRegisters@0x10)
expect(2 stderr "--regmap: no register map \"NoSuchMap\"; .*the instrument FPGA maps are WQTGenerationRegisters, .*qxVnaAcquisitionRegisters"
       --regmap NoSuchMap)
