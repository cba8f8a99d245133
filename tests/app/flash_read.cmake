# The flash step's --flash-read (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS flash)

# --flash-read prints a partition's size and CRC-32, its id in decimal or hexadecimal.
expect(0 stdout "partition 80: 4096 bytes, CRC-32 0x[0-9A-F]+, token 161" --flash-read 80)
expect(0 stdout "partition 80: 4096 bytes" --flash-read 0x50)
