# The device step and the requests it answers (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS device,requests)

# Status codes print with their meaning, the one the code has in the part that answered: the
# request's family, or the operation's own part where its family reaches several. Each run below
# also sends a request whose code means something else in another part: -1074098093 is routing's
# null caller address (the flash's missing table, the primitives' missing object), -1074097810 the
# primitives' value out of range, -52001 the FPGA session's lock of the caller's memory, which a
# download of size 0 cannot make. A response without a status field prints none.
expect(0 stdout "add-device callback returned 0 \\(success\\); device object created.*\\[requests  \\] routing_calculateRoute: status -1074098093 \\(a caller address of 0 where the request needs a list or a result\\), result 0"
       --request routing_calculateRoute "seeds={1,0,0}" targets=2)
expect(0 stdout "nQXAPAL200_driverEntry returned 0 \\(success\\).*IQConfigV1_setSynthConfiguration: status -1074097810 \\(a value out of its range or not the primitive's: a sensor sample count or sum, a synthesizer field or component id, an OSCin frequency above 500 MHz\\), header"
       --request IQConfigV1_setSynthConfiguration)

# The device: its statuses and properties, the board queries on its interfaces, and one more
# request named on the command line (a bad name or field stops the program before it loads).
expect(0 stdout "basecard +status 0 \\(success\\).*qxvyr_downloadToFpga: status -52001 \\(the caller's memory could not be locked into a page list; a size of 0 locks none\\)\n"
       --request qxvyr_downloadToFpga)
expect(0 stdout "pxiCooling_getRequestedCoolingMode: status 0 \\(success\\), mode 512\n.*qxvyr_releasePersonality: answered without a status \\(its 0-byte response has no status field\\)\n"
       --request qxvyr_releasePersonality resetFpga=1)
expect(0 stdout "rfplat_getModuleRev: status -52006 \\(register or capability not present\\), revision 0\n"
       --request rfplat_getModuleRev selector=7)
expect(2 stderr "--request: unknown field \"sel\" of rfplat_getModuleRev; its request fields are selector u32, status i32"
       --request rfplat_getModuleRev sel=7)
# Caller memory above the client's cap is not placed, and the response line says so.
expect(0 stdout "rfplat_getPartitionList: status [^\n]*; buffer: bufferSize 1073741824 asks for more caller memory than the client places \\(64 MiB\\); buffer goes as address 0\n"
       --request rfplat_getPartitionList bufferSize=1073741824)
expect(2 stderr "--request: no operation \"rfplat_nope\"" --request rfplat_nope)
# List values fill caller memory; memory the request only sizes comes back with what the driver wrote.
expect(0 stdout "rfplat_getPartitionList: status -52019 \\(caller's buffer too small\\), count 14, buffer 00 00 00 00\n"
       --request rfplat_getPartitionList bufferSize=4)
expect(0 stdout "rfplat_getPartitionList: status 0 \\(success\\), count 14, buffer 01 00 00 00 02 00 00 00"
       --request rfplat_getPartitionList bufferSize=56)
expect(2 stderr "--request: settings: element \"{83,{0x80,1},7}\" is longer than 8 bytes"
       --request IQConfigV1_setSwitches "settings={83,{0x80,1},7}")
# The device's serial number property; one value in one form: the serial number reads 01D2C3B4 in
# hexadecimal in the property, the requests' response and the bridge's capability record alike.
set(STEPS device,requests,bridge)
expect(0 stdout "property serialNumber \"01D2C3B4\"\n.*\\[requests  \\] rfplat_getSerialNumber: status 0 \\(success\\), serialNumber 0x01D2C3B4\n.*\\[bridge    \\] serial number 0x01D2C3B4;")
