# The flash step's --flash-read (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS flash)

# --flash-read prints a partition's size and CRC-32, its id in decimal or hexadecimal.
expect(0 stdout "partition 80: 4096 bytes, CRC-32 0x[0-9A-F]+, token 161" --flash-read 80)
expect(0 stdout "partition 80: 4096 bytes" --flash-read 0x50)
# The help says which ids can be read and what the others answer.
expect(0 stdout "--flash-read ID +[^\n]*Only ids from 80 up can be read \\(the simulated board's flash has 80, 81, 82 and 96\\): the driver keeps no data of a partition below 80 [^\n]* answers -52012, and -1074098144 for an id the table does not list\n"
       --help)
