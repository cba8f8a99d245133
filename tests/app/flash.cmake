# The flash step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS flash)

# Flash: the partitions listed and one from 80 up rewritten with its token (--flash-read in
# flash_read.cmake). Partition 4 and an unknown id give the driver's error and exit 1; a malformed id
# is a usage error. The driver holds no data of a partition below 80 loaded from the table: the
# flash step's read of 4 and the read request of 1 (whose size query gives 512) say so, not that the
# caller's buffer is too small, in the same run (the requests step runs before the flash step).
expect(0 stdout "partition 81 rewritten: 1048576 bytes, token 163 -> 164; status 0 \\(success\\)")
set(the_reason "the partition's data does not fit the driver's buffer for it: a partition below id 80 loaded from the table has none, so it cannot be read, only sized")
set(STEPS flash,requests)
expect(1 stdout "rfplat_readPartition: status -52012 \\(${the_reason}\\), dataSize 512, .*partition 4 not read: status -52012 \\(${the_reason}\\)\n\\[flash     \\] FAILED\n$"
       --flash-read 4 --request rfplat_readPartition partition=1 bufferSize=512)
set(STEPS flash)
expect(1 stdout "partition 99 not read: status -1074098144 \\(no such flash partition" --flash-read 99)
expect(2 stderr "--flash-read: the partition id: \"x7\" is not a number" --flash-read x7)
expect(2 stderr "--flash-read: the partition id: \"-3\" is negative" --flash-read -3)
expect(2 stderr "--flash-read: the partition id: .*wider than 32 bits" --flash-read 0x100000050)
