# The program-wide options: help, usage errors and the choice of steps (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)

# Help describes every option and succeeds.
set(all_options "--help.*--real-time.*--verbose.*--steps NAME\\[,NAME...\\].*--operations \\[FAMILY\\].*--encode OPERATION FIELD=VALUE.*--flash-read ID.*--regmap NAME\\[@BASE\\].*--dma-loopback SIZE.*--p2p-fifo N.*--reserve DESCRIPTOR\\[,DESCRIPTOR...\\].*--dsp-path PATH.*--warm-boot OFFSET")
expect(0 stdout "${all_options}" --help)
expect(0 stdout "${all_options}" -h)

# A usage error names what was wrong and exits 2 before anything loads.
expect(2 stderr "not expected: --bogus" --bogus)
expect(2 stderr "not expected: stray" stray)
expect(2 stderr "--regmap: .*missing" --regmap)
expect(2 stderr "--regmap: .*At Most 1" --regmap Lmk04828RegMap --regmap BbCtrlCpldRegMap)

# --steps runs the named steps and the steps they need, each at its place on the main road: the
# driver loaded and unloaded around the device, which stays started through peer-to-peer and the
# FPGA steps (they work on its own board object); a step that needs nothing runs alone. An unknown
# or empty name is a usage error that lists the steps.
expect(0 stdout "^qx9713k-sim: [0-9]+ of [0-9]+ steps [^\n]*--steps regmaps: load, device, regmaps, unload\n\\[load +\\].*\\[device +\\] add-device.*\\[regmaps +\\].*\\[device +\\] device removed.*\\[unload +\\].*all steps passed"
       --steps regmaps)
absent("\\[(flash|dma|p2p|fpga|session) +\\]" --steps regmaps)
expect(0 stdout "--steps p2p: load, device, p2p, unload\n.*\\[device +\\] add-device.*\\[p2p +\\].*\\[device +\\] device removed"
       --steps p2p)
absent("\\[device +\\] (stopped|started again)" --steps p2p,fpga,session)
expect(0 stdout "^qx9713k-sim: 2 of [0-9]+ steps [^\n]*--steps dsp,reserve: reserve, dsp\n\\[reserve +\\]" --steps dsp,reserve)
expect(2 stderr "--steps: no step \"bogus\"; the steps are load, device, .*regmaps.*, unload" --steps regmaps,bogus)
expect(2 stderr "--steps: step 2 is empty" --steps regmaps,)
expect(2 stderr "--steps: step 1 is empty" --steps ,dsp)
