# The requests step's table, printed without loading the driver (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)

# The request table, printed without loading the driver: every operation, one family, the bytes of
# one request; an unknown family, operation or field, or a value that does not fit, exits 2.
expect(0 stdout "0x00204200 rfplat_getSerialNumber in 40 out 16 level IO\n.*341 operations in 29 families on 3 interfaces \\(--operations FAMILY adds their fields\\)\n$"
       --operations)
absent("driverEntry" --operations)
expect(0 stdout "^0x80208400 pxiCooling_getRequestedCoolingMode in 4 out 8 level none\n  request: status i32\n  response: mode u32, status i32\n0x40208401 pxiCooling_setCoolingMode in 8 out 4 level none\n  request: mode u32, status i32\n  response: status i32\n2 operations\n$"
       --operations pxiCooling)
expect(0 stdout "0x00204201 rfplat_getModuleRev in 8 out 8 level 1 request, 8 bytes:\n02 00 00 00 00 00 00 00\n"
       --encode rfplat_getModuleRev selector=2)
absent("driverEntry" --encode rfplat_getModuleRev selector=2)
expect(2 stderr "--operations: no family \"cooling\"; the families are BasecardConfigV1, wgen" --operations cooling)
expect(2 stderr "--encode: no operation \"rfplat_getModuleRevision\"" --encode rfplat_getModuleRevision)
expect(2 stderr "--encode: unknown field \"revision\" of rfplat_getModuleRev" --encode rfplat_getModuleRev revision=1)
expect(2 stderr "--encode: value \"0x100000000\" does not fit field selector \\(u32\\)"
       --encode rfplat_getModuleRev selector=0x100000000)
expect(2 stderr "--encode: value \"-1\" does not fit field force \\(u8\\)" --encode wgen_commit force=-1)
expect(2 stderr "--encode: .*missing" --encode)

# Every family lists its operations with their fields.
foreach(family BasecardConfigV1 wgen rfplat mra resampler freqshift datapath digitalgain digitaloffset calindsp caloutdsp
               impairments zelksync iqDataTrigger p2p iqmanip IQConfigV1 usergen listmode timer reservation equalizer
               trig ifw routing arm visapxipluginapalcodegen qxvyr pxiCooling)
  expect(0 stdout "^0x[0-9A-F]+ ${family}_[^\n]*\n  request: [^\n]+\n  response: [^\n]+\n.*[0-9]+ operations\n$"
         --operations ${family})
endforeach()
# --encode places lists as --request does (README's example) and shows the memory the request
# points at; caller memory above the client's cap is said to go as address 0; an unknown field
# names the operation's fields.
# The address of caller memory changes from run to run: it shows as "..", so the output is the same
# at every run.
expect(0 stdout "^0xC0205002 IQConfigV1_setSwitches in 16 out 4 level 3 request, 16 bytes:\n\\.\\. \\.\\. \\.\\. \\.\\. \\.\\. \\.\\. \\.\\. \\.\\. 02 00 00 00 00 00 00 00\n  settings = \\.\\. \\(the address of its caller memory below, where each run places it\\)\n  count = 2\n  status = 0\n  settings: 16 bytes of caller memory:\n    53 00 00 00 80 00 01 00 62 00 00 00 80 00 0c 00\n$"
       --encode IQConfigV1_setSwitches "settings={83,{0x80,1}},{98,{0x80,12}}")
expect(0 stdout "^0x00204210 rfplat_getPartitionList in 56 out 8 level 1 request, 56 bytes:\n\\.\\. \\.\\. \\.\\. \\.\\. \\.\\. \\.\\. \\.\\. \\.\\. 10 00 00 00 00 00 00 00\n00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n00 00 00 00 00 00 00 00\n  buffer = \\.\\. \\(the address.*  buffer: 16 bytes of caller memory, zeroed for the results\n$"
       --encode rfplat_getPartitionList bufferSize=16)
expect(0 stdout "  buffer: bufferSize 1073741824 asks for more caller memory than the client places \\(64 MiB\\); buffer goes as address 0\n$"
       --encode rfplat_getPartitionList bufferSize=1073741824)
expect(2 stderr "--encode: unknown field \"bogus\" of rfplat_getModuleRev; its request fields are selector u32, status i32"
       --encode rfplat_getModuleRev bogus=1)
# A field given twice, or the option given twice, is refused before anything loads.
# The requests step's own option runs that step.
set(STEPS requests)
expect(2 stderr "--request: field selector is given twice" --request rfplat_getModuleRev selector=1 selector=2)
expect(2 stderr "--request: one operation per run: \"rfplat_getSerialNumber\" follows rfplat_getModuleRev \\(given twice\\?\\)"
       --request rfplat_getModuleRev --request rfplat_getSerialNumber)
