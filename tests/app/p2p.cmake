# The p2p step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS p2p)

# Peer-to-peer on the started device's board object: its peer device, a source and a sink of one
# FIFO number streaming through the stand-in stream kernel into the soft sink window, with the
# bridge's peer-to-peer setting applied while it runs. A FIFO number at or above the bridge's 64
# slots, which the help names, is refused before anything loads; the last below streams.
expect(0 stdout "--p2p-fifo N +[^\n]*below the bridge's slot count \\(64 on the simulated board: 0 to 63\\)" --help)
expect(0 stdout "\\[p2p +\\] the device's board object: peer device registered with the stream kernel: identifier 1 \\(PCI 03:00.0\\); 64 slots\n\\[p2p +\\] endpoints: source 8 .*source event 3 \\(flag 0\\).*0xA4: 0x8000C010 before, 0x8008C00E during, 0x8000C010 after.*every byte matched: yes")
expect(0 stdout "endpoints: source 5 .*every byte matched: yes \\(0 of 65536 bytes differ\\)" --p2p-fifo 5)
expect(0 stdout "endpoints: source 63 .*every byte matched: yes" --p2p-fifo 63)
foreach(fifo 64 1000 4294967295 0xFFFFFFFF)
  expect(2 stderr "--p2p-fifo: FIFO ${fifo} is not below the bridge's slot count, 64 \\(the FIFO numbers are 0 to 63\\)"
         --p2p-fifo ${fifo})
endforeach()
expect(2 stderr "--p2p-fifo: \"x\" is not a number" --p2p-fifo x)
expect(2 stderr "--p2p-fifo: \"-1\" is negative" --p2p-fifo -1)
expect(2 stderr "--p2p-fifo: \"0x100000000\" is wider than 32 bits, above 4294967295" --p2p-fifo 0x100000000)
