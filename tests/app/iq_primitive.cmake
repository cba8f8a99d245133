# The iq-prim step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS iq-prim)

# One IQ primitive over the device's register maps: an unknown name lists the names before anything
# loads; a reset shows its writes with their strobes and settles, and message 1 again writes nothing.
expect(0 stdout "--iq-primitive NAME" --help)
expect(2 stderr "--iq-primitive: no IQ primitive \"bogus\"; the names are out-switch, in-switches, cross-switch, signaling, out-common-mode, in-common-mode, dac-gain"
       --iq-primitive bogus)
expect(0 stdout "out-switch message 8: 0 \\(success\\)\n[^\n]*write bus 0x20300 <- 0x00000001 .*write bus 0x20304 <- 0x00030B11  strobes 0x20A10.*settle \\{0x80, 12, 0\\} after IO.*out-switch message 1: 0 writes")
expect(0 stdout "write bus 0x220C4 <- 0x00000005  strobes 0x00004.*write bus 0x220C4 <- 0x00000031  strobes 0x00020.*in-switches message 1: 0 writes"
       --iq-primitive in-switches --fault strap)
# (The strap fault stops the device's own start before its IQ bring-up, so the primitives meet the
# cards as at power-on.)
expect(0 stdout "settle \\{0x201, 11, 0\\} 0x0 -> 0xB193.*out-common-mode message 1: 0 writes" --iq-primitive out-common-mode
       --fault strap)
expect(0 stdout "dac-gain gain 9, message 1: 0 \\(success\\)\n[^\n]*write bus 0x1400C <- 0x00009000 .*dac-gain message 1: 0 writes"
       --iq-primitive dac-gain --fault strap)
# The primitives of the help no case above resets.
foreach(name cross-switch signaling in-common-mode)
  ends(--iq-primitive ${name})
endforeach()
