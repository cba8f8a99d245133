# The visa step's --visa-read (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS visa)

# The default reads the FPGA version word of BAR 0 (the board's 0x20081713).
expect(0 stdout "space 0: type 1 \\(memory\\), base 0x[0-9A-F]+, size 0x100000\n.*0x4: 0x20081713\n.*visa readBlock: status 0 \\(success\\)\n.*visa finalize: status 0")
# Items in hex at their width; the configuration space answers the board's identity.
expect(0 stdout "space 6: type 3 \\(configuration space\\), base 0x0, size 0x1000\n.*0x0: 0x1F3A 0x9713" --visa-read 6:0:2:2)
# Refused reads print the VISA code in hexadecimal with its meaning and exit 1.
expect(1 stdout "visa readBlock: status 0xBFFF007B \\(invalid width for the space\\)" --visa-read 6:0:1:8)
expect(1 stdout "visa readBlock: status 0xBFFF0070 \\(offset not aligned to the width\\)" --visa-read 0:2)
expect(1 stdout "visa readBlock: status 0xBFFF0083 \\(outside the space\\)" --visa-read 0:0xFFFFC:2)
# The function has BAR 0 only, as the help says: BARs 1 to 5 are spaces of no type.
expect(0 stdout "has BAR 0 only, so spaces 1 to 5 fail the step" --help)
expect(1 stdout "space 5: type 0 \\(no space\\), base 0x0, size 0x0\n.*visa readBlock: status 0xBFFF004E \\(invalid space\\)" --visa-read 5:0)
# Malformed text stops the program before anything loads.
expect(2 stderr "--visa-read: expected SPACE:OFFSET" --visa-read 1)
expect(2 stderr "--visa-read: OFFSET: \"x\" is not a number" --visa-read 1:x)
expect(2 stderr "--visa-read: SPACE: \"256\" is larger than 6; the spaces are 0 to 5 \\(the BARs\\) and 6 \\(the configuration space\\)" --visa-read 256:0)
expect(2 stderr "--visa-read: SPACE: \"7\" is larger than 6; the spaces are 0 to 5" --visa-read 7:0)
expect(2 stderr "--visa-read: COUNT: \"0\" reads nothing; the count is 1 to 65536" --visa-read 0:0:0)
expect(2 stderr "--visa-read: WIDTH: \"3\" is not a width; an item is 1, 2, 4 or 8 bytes" --visa-read 0:0:1:3)
# The spaces and widths the help documents that no case above reads, the ends of the count.
foreach(read 1:0 5:0 6:0:1:1 6:0:1:4 0:0:1:8 0:0:65536:1)
  ends(--visa-read ${read})
endforeach()
