# The fpga step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS fpga)

# The FPGA board object: the built-in image programmed (its decoded size, the words streamed, the
# reload), then a warm boot from partition 4 or from --warm-boot OFFSET; an odd offset is the
# driver's refusal, a malformed one a usage error.
expect(0 stdout "decoded to 24426256 bytes.*6107136 streamed through FIFO 61, well-formed.*an image lies there, the FPGA reloaded")
expect(0 stdout "warm boot: address 0x00000080 \\(16-bit words, flash byte 0x00000100\\).*no image there" --warm-boot 0x100)
expect(1 stdout "warm boot from flash offset 0x00000001 refused: returned 0xFFFFFFFF, status -52005 \\(invalid argument"
       --warm-boot 1)
expect(2 stderr "--warm-boot: the flash offset: \"0x1g\" is not a number" --warm-boot 0x1g)
expect(2 stderr "--warm-boot: the flash offset: \"-2\" is negative" --warm-boot -2)
expect(2 stderr "--warm-boot: the flash offset: .*wider than 32 bits" --warm-boot 0x100000000)
