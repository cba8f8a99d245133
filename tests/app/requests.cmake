# The requests step's table, printed without loading the driver (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS requests)

# The request table, printed without loading the driver: every operation, one family, the bytes of
# one request; an unknown family, operation or field, or a value that does not fit, exits 2.
expect(0 stdout "0x00204200 rfplat_getSerialNumber in 40 out 16 level IO\n.*341 operations in 29 families on 3 interfaces\n$"
       --operations)
absent("driverEntry" --operations)
expect(0 stdout "^0x80208400 pxiCooling_getRequestedCoolingMode in 4 out 8 level none\n0x40208401 pxiCooling_setCoolingMode in 8 out 4 level none\n2 operations\n$"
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
