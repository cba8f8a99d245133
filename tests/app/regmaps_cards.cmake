# The regmaps step on the maps of the IQ cards and the health monitors (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS regmaps)

# An IQ card's tree reads through its daughter-card endpoint's read requests and shows what the
# card reports (variant 1: both cards' strap bits 3).
set(output_status
    "iqOutStatusRegister +R  bus 0x2030C  shadow 0x00000003  \\[board: signal-path status of the IQ output card\\]")
expect(0 stdout "26 read requests.*${output_status}.*37 registers" --regmap IqOut0CpldRegMap --iq-variant 1)
expect(0 stdout "read32  bus 0x1C30C -> 0x00000003  board: signal-path status of the IQ input card" --verbose
       --regmap IqIn0CpldRegMap --iq-variant 1)

# The health maps and the PCI Express transceiver DRP: the XADC with the temperature code the board
# reports, the power monitor's status read side, the 512 DRP words; a base where a map is not placed
# lists the maps.
expect(0 stdout "temperatureReg +R  bus 0x10400  shadow 0x00009770  \\[board: XADC temperature code\\].*74 registers"
       --regmap S7XADCRegMap)
expect(0 stdout "transactionStatus +R  bus 0x25004  shadow 0x00000001.*15 registers" --regmap PowerMonitorRegMap)
expect(0 stdout "mgtDrpType\\[511\\] +RW bus 0x137FC.*512 registers" --regmap PcieMgtDrpRegMap)
expect(2 stderr "--regmap: IqTempMonitorRegMap is not placed at 0x1C0D0; it is placed at 0x1C000, 0x20000; the maps are .*S7XADCRegMap"
       --regmap IqTempMonitorRegMap@0x1C0D0)
