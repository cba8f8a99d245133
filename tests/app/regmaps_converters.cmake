# The regmaps step on the maps of the converters and the JESD transceivers (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS regmaps)

# The converter maps: the DAC's identification and the ADC's chip ID are the board's; the windowed
# AD9695 map is read with the ADC window moved and put back, and its registers that never reach the
# bus are marked.
expect(0 stdout "config127 +R  bus 0x141FC  shadow 0x0000001C  \\[board: identification of the DAC38J84\\]\n[^\n]*107 registers"
       --regmap Dac38j84RegMap)
expect(0 stdout "chipIdLowReg +R  bus 0x18010  shadow 0x00000002  \\[board: chip ID \\(low byte\\) of the AD9695\\].*251 registers"
       --regmap Ad9695Rev2RegMap)
expect(0 stdout "W = 0x002000.*ADC window back: W = 0x000000.*dcOffsetCalControl1 +RW bus 0x17C04  shadow 0x00000000  \\[off bus: never reaches the bus\\].*106 registers"
       --regmap Ad9695WindowedRegMap)
expect(0 stdout "read32  bus 0x19800 -> 0x00000000  board model" --verbose --regmap Ad9695WindowedRegMap)
expect(0 stdout "RxBasebandEndpoint.rxBaseband +adcWindowControl +RW bus 0x1A008 .*\n[^\n]*20 registers"
       --regmap RxBasebandEndpoint)

# The JESD transceiver maps: the control block with the QPLL locks the board reports and its four
# write-only registers left unread, and the 512 DRP words.
expect(0 stdout "mgtQPllControl +RW bus 0x12000  shadow 0x00002222 .*\\[board: QPLL lock.*mgtRxLpmUpdate +W  bus 0x1204C .*not read.*19 registers"
       --regmap JesdMgtControlRegMap)
absent("read32  bus 0x1204[48C]|read32  bus 0x12050" --verbose --regmap JesdMgtControlRegMap)
expect(0 stdout "mgtDrpType\\[511\\] +RW bus 0x12FFC.*512 registers" --regmap JesdMgtDrpRegMap)
