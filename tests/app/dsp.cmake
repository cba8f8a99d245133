# The dsp step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS dsp)

# The DSP step: a gain of 0.5 in both components committed at a gain block shows the word written;
# a path to another block exits 1 with the driver's code; malformed paths are usage errors.
expect(0 stdout "gain 0.5/0.5 committed at 2400.0/1620.0/1613.0: wrote 0x100000100000" --dsp-path 2400.0/1620.0/1613.0)
expect(0 stdout "gain 0.5/0.5 committed at 2400.0/1620.0/1613.1: wrote 0x100000100000" --dsp-path 2400.0/1620.0/1613.1)
expect(1 stdout "no digital-gain block at 2401.0/1620.0/1614.0: -52005 .*\\[dsp +\\] FAILED" --dsp-path 2401.0/1620.0/1614.0)
expect(1 stdout "no digital-gain block at 2400.0/1613.0: -1074101883" --dsp-path 2400.0/1613.0)
expect(1 stdout "no digital-gain block at 2402.0/1613.0: -1074101883" --dsp-path 2402.0/1613.0)
expect(2 stderr "--dsp-path: \"2400\" is not TYPE.INSTANCE" --dsp-path 2400/1613)
expect(2 stderr "--dsp-path: \"\" is not TYPE.INSTANCE" --dsp-path 2400.0/)
expect(2 stderr "--dsp-path: the element type of \"70000.0\": \"70000\" is wider than 16 bits" --dsp-path 70000.0)
expect(2 stderr "--dsp-path: the instance of \"1613.256\": \"256\" is wider than 8 bits" --dsp-path 2400.0/1613.256)
