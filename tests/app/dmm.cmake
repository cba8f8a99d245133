# The dmm step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS dmm)

# --dmm: one multimeter measurement after the calibration primitives' reset.
expect(0 stdout "--dmm INPUT\\[:SAMPLES\\]" --help)
expect(0 stdout "dmm 16 \\(code 0x00\\): 255 samples, measurement time 1398 us, raw 16775168, returned 255, status 0 \\(success\\)"
       --dmm 16:255)
expect(0 stdout "dmm 38 \\(code 1\\): 8191 samples, measurement time 11376 us, raw -1234567, returned 8191" --dmm 38:8191)
expect(1 stdout "dmm 40 \\(code none\\).*status -52006 \\(register or capability not present\\)" --dmm 40)
expect(1 stdout "status -52005" --dmm 37:8192)
expect(2 stderr "--dmm: \"16:x\" is not INPUT\\[:SAMPLES\\] with decimal numbers" --dmm 16:x)
expect(1 stdout "dmm 16 .*status -52007" --dmm 16 --fault dmm-not-done)
