# The regmaps step on the basecard and clock maps: the map and base chosen, the values the board
# sets (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS regmaps)

# An unknown map is refused with the list of maps.
expect(2 stderr "--regmap: no register map \"NoSuchMap\"; the maps are .*BbCtrlCpldRegMap.*EndpointRequiredRegs"
       --regmap NoSuchMap)
# Every map is listed once, also one whose name ends another's (PrivateRegMap after ExtendedPrivateRegMap).
expect(2 stderr "the maps are ExtendedPrivateRegMap, .*, PrivateRegMap, " --regmap NoSuchMap)

# A base that is malformed, negative, wider than 32 bits or not where the map is placed is refused,
# saying where the map is placed.
set(placed "placed at 0x13FF0, 0x17FF0, 0x1BFF0, 0x1FFF0, 0x23FF0, 0x27FF0")
expect(2 stderr "--regmap: .*\"0x13FFg\" is not a number.*${placed}" --regmap EndpointRequiredRegs@0x13FFg)
expect(2 stderr "--regmap: .*\"12z\" is not a number.*${placed}" --regmap EndpointRequiredRegs@12z)
expect(2 stderr "--regmap: .*no number is given.*${placed}" --regmap EndpointRequiredRegs@)
expect(2 stderr "--regmap: .*\"-81904\" is negative.*${placed}" --regmap EndpointRequiredRegs@-81904)
# Cut to 32 bits this would be 0x13FF0, where the map is placed.
expect(2 stderr "--regmap: .*\"0x100013FF0\" is wider than 32 bits.*${placed}"
       --regmap EndpointRequiredRegs@0x100013FF0)
expect(2 stderr "--regmap: EndpointRequiredRegs is not placed at 0x13FF4; it is ${placed}"
       --regmap EndpointRequiredRegs@0x13FF4)
expect(2 stderr "--regmap: JesdMgtDrpRegMap is not placed at 0x12804; it is placed at 0x12800; the maps are .*JesdMgtControlRegMap"
       --regmap JesdMgtDrpRegMap@0x12804)

# A base where the map is placed, in decimal or hexadecimal, picks that placement.
expect(0 stdout "EndpointRequiredRegs at bus 0x17FF0" --regmap EndpointRequiredRegs@98288)
expect(0 stdout "Lmk04828RegMap at bus 0x11000" --regmap Lmk04828RegMap@0x11000)

# The dump marks the identity values the board sets.
expect(0 stdout "slaveRevision +R  bus 0x10804  shadow 0x16060116  \\[board: version of the control CPLD\\]")
expect(0 stdout "register00 +R  bus 0x27FF0  shadow 0x97130001  \\[board: signature of the private endpoint\\]"
       --regmap EndpointRequiredRegs@0x27FF0)
