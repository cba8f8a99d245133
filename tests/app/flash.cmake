# The flash step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS flash)

# Flash: the partitions listed and one from 80 up rewritten with its token (--flash-read in
# flash_read.cmake). Partition 4 (no buffer of its size) and an unknown id give the driver's error
# and exit 1; a malformed id is a usage error.
expect(0 stdout "partition 81 rewritten: 1048576 bytes, token 163 -> 164; status 0 \\(success\\)")
expect(1 stdout "partition 4 not read: status -52012 \\(" --flash-read 4)
expect(1 stdout "partition 99 not read: status -1074098144 \\(no such flash partition" --flash-read 99)
expect(2 stderr "--flash-read: the partition id: \"x7\" is not a number" --flash-read x7)
expect(2 stderr "--flash-read: the partition id: \"-3\" is negative" --flash-read -3)
expect(2 stderr "--flash-read: the partition id: .*wider than 32 bits" --flash-read 0x100000050)
