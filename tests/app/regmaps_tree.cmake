# The regmaps step on the module tree, and --verbose (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS regmaps)

# The module tree walks every endpoint and ends with the routing registers; a daughter-card endpoint
# reads through its own read requests.
set(private_signature
    "ModuleRegMap.privateEndpoint.endpointRequired register00 +R  bus 0x27FF0  shadow 0x97130001  \\[board: signature")
expect(0 stdout "ModuleRegMap at bus 0x10000 .*refresh status 0 \\(success\\).*${private_signature}.*ModuleRegMap.routing +register0C +RW bus 0x2800C [^\n]*\n[^\n]*1667 registers"
       --regmap ModuleRegMap)
expect(0 stdout "read-request interface at bus 0x1FFC0: 48 read requests.*register00 +R  bus 0x1FFF0  shadow 0x97130005.*54 registers"
       --regmap RxDcEndpoint)

# --verbose shows each bus access of the dump with what it reaches; without it there is none.
set(access "read32  bus 0x17FF4 -> 0x20081713  board: version of the transmit-baseband endpoint")
expect(0 stdout "${access}.*read32  bus 0x17FFC -> 0x00000000  plain memory" --verbose --regmap EndpointRequiredRegs@0x17FF0)
expect(0 stdout "read32  bus 0x10858 -> 0x00000000  read side ClockingControl.tLockDetectorStatus" --verbose)
absent("read32 " --regmap EndpointRequiredRegs@0x17FF0)
