# The dma step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS dma)

# The DMA loopback: a size of 0, a malformed size or one above 1 GiB is refused before anything
# loads; a size that is no page multiple comes back byte-exact.
expect(2 stderr "--dma-loopback: a loopback of 0 bytes moves nothing" --dma-loopback 0)
expect(2 stderr "--dma-loopback: \"64M\" is not a number" --dma-loopback 64M)
expect(2 stderr "--dma-loopback: \"1073741825\" is larger than 1073741824" --dma-loopback 1073741825)
expect(2 stderr "--dma-loopback: .*missing" --dma-loopback)
expect(0 stdout "moved 1000003 bytes.*final positions: host-to-FPGA channel 1000003, FPGA-to-host channel 1000003.*every byte matched: yes"
       --dma-loopback 1000003)
