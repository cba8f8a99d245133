# The session step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS session)

# The FPGA session, opened on the started device's FPGA-session interface over its FPGA object: a
# personality configured (downloaded, its signature matched), a register written and read, an IRQ
# waited for, 1 MiB through the DMA FIFO loopback, released with a reset, the session closed with
# the device still clean; --fpga-read reads a register through the session, and the driver refuses
# an unaligned offset or one outside the window.
expect(0 stdout "session opened on the device's FPGA-session interface: status 0 \\(success\\)\n.*configure personality: 65536-byte bitfile downloaded.*matched, 4 FIFO entries.*waited for IRQ 0x4: fired 0x4.*1048576 received, every byte matched: yes.*released with a reset: reset register writes 1.*session closed; device start count 1, generation [0-9]+, instrument FPGA 0 \\(success\\)")
expect(0 stdout "--fpga-read 0x2010: 0x5E55C0DE" --fpga-read 0x2010)
expect(1 stdout "--fpga-read 0x8002 refused: status -52005 \\(invalid argument" --fpga-read 0x8002)
expect(1 stdout "--fpga-read 0x40000 refused: status -52005 \\(invalid argument" --fpga-read 0x40000)
expect(2 stderr "--fpga-read: the register offset: \"0x1g\" is not a number" --fpga-read 0x1g)
