# The fpga step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS fpga)

# The started device's FPGA board object: the built-in image programmed (its decoded size, the
# words streamed, the reload) with the device's hooks around it, then a warm boot from partition 4
# or from --warm-boot OFFSET, after which the device is reset (the built-in image again, the
# counters moved, every status clean, the FPGA's version pair the built-in image's); an odd offset
# is the driver's refusal, a malformed one a usage error.
expect(0 stdout "the device's board object: BAR 1024 KiB.*bridge identity 0xC0107AD0; board object's own status 0 \\(success\\)")
expect(0 stdout "decoded to 24426256 bytes.*6107136 streamed through FIFO 61, well-formed\n[^\n]*the download took [0-9.]+ ms virtual; status 0 \\(success\\)\n.*device after the download: instrument FPGA 0 \\(success\\), overall 0 \\(success\\); start count 1,.*an image lies there, the FPGA reloaded")
expect(0 stdout "FPGA after the warm boot: version 0x20081713, oldest compatible 0x14070816\n.*device reset after the warm boot: status 0 \\(success\\) in [0-9.]+ ms virtual; reloads 4\n.*FPGA after the reset: version 0x20081713, oldest compatible 0x16042718\n.*device after the reset: instrument FPGA 0 \\(success\\), overall 0 \\(success\\); start count 3,")
expect(0 stdout "warm boot: address 0x00000080 \\(16-bit words, flash byte 0x00000100\\).*no image there.*device reset after the warm boot: status 0 \\(success\\).*device after the reset: instrument FPGA 0 \\(success\\), overall 0 \\(success\\)" --warm-boot 0x100)
expect(1 stdout "warm boot from flash offset 0x00000001 refused: returned 0xFFFFFFFF, status -52005 \\(invalid argument"
       --warm-boot 1)
absent("device reset after" --warm-boot 1)
# A warm boot where no image lies loads nothing: the FPGA keeps its image, whatever the driver says.
expect(0 stdout "flash byte 0x08000000\\), timer [0-9]+; past the end of the flash, no image there\n[^\n]*warm boot loaded nothing: the FPGA kept its image; reloads 2;"
       --warm-boot 0x8000000)
absent("warm boot done" --warm-boot 0)
foreach(offset 0 0xFFFFFFFE 0xFFFFFFFF)
  ends(--warm-boot ${offset})
endforeach()
expect(2 stderr "--warm-boot: the flash offset: \"0x1g\" is not a number" --warm-boot 0x1g)
expect(2 stderr "--warm-boot: the flash offset: \"-2\" is negative" --warm-boot -2)
expect(2 stderr "--warm-boot: the flash offset: .*wider than 32 bits" --warm-boot 0x100000000)
