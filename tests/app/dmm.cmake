# The dmm step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS dmm)

# --dmm: one multimeter measurement after the calibration primitives' reset.
expect(0 stdout "--dmm INPUT\\[:SAMPLES\\]" --help)
expect(0 stdout "dmm 16 \\(code 0x00\\): 255 samples, measurement time 1398 us, raw 16775168, returned 255, status 0 \\(success\\)"
       --dmm 16:255)
expect(0 stdout "dmm 38 \\(code 1\\): 8191 samples, measurement time 11376 us, raw -1234567, returned 8191" --dmm 38:8191)
# Inputs and sample counts outside the multimeters' are refused before anything loads, with the
# ones they take.
expect(2 stderr "--dmm: the input of \"40\": \"40\" is larger than 38; the inputs are 16 to 36 \\(single-ended\\) and 37 or 38 \\(differential\\)" --dmm 40)
expect(2 stderr "--dmm: the input of \"15\": \"15\" is below 16; the inputs are 16 to 36" --dmm 15)
expect(2 stderr "--dmm: the input of \"4294967295\": \"4294967295\" is larger than 38" --dmm 4294967295)
expect(2 stderr "--dmm: the sample count of \"37:8192\": input 37 takes 8191, 16383, 32767, 65535 or 131071 samples" --dmm 37:8192)
expect(2 stderr "--dmm: the sample count of \"16:128\": input 16 takes 127 or 255 samples" --dmm 16:128)
expect(2 stderr "--dmm: the sample count of \"36:8191\": input 36 takes 127 or 255 samples" --dmm 36:8191)
expect(2 stderr "--dmm: the sample count of \"16:x\": \"x\" is not a number.*; input 16 takes 127 or 255 samples" --dmm 16:x)
expect(2 stderr "--dmm: the input of \":255\": no number is given" --dmm :255)
# The inputs and sample counts the help documents measure: the first of each input code range and the
# last input, and the counts no case above takes.
foreach(value 16 23 30 36:127 37 38:16383 37:32767 37:65535)
  ends(--dmm ${value})
endforeach()
expect(0 stdout "dmm 36 \\(code 0xF6\\): 127 samples" --dmm 36:127)
expect(1 stdout "dmm 16 .*status -52007" --dmm 16 --fault dmm-not-done)
