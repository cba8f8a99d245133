# The engine tour (rules in expect.cmake): the engine request families on one engine, each request
# with its status and the FPGA instructions it caused.
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS tour)

# The generation engine: the trigger controls below it and the timer events bind without a
# hardware access; a repeated Zelk configuration sends nothing.
expect(0 stdout "trig_setSessionContext: status 0 \\(success\\), 0 FPGA instructions, path 2400.0/2402.0\n[^\n]*timer_setContext: status 0 \\(success\\), 0 FPGA instructions, path 2405.0\n[^\n]*trig_programTrigger: status 0 \\(success\\), [1-9][0-9]* FPGA instructions?\n[^\n]*trig_sendSoftwareTrigger: status 0 \\(success\\), [1-9][0-9]* FPGA instructions?\n[^\n]*datapath_checkStatus: status 0 \\(success\\), [0-9]+ FPGA instructions?\n[^\n]*wgen_reset: status 0 \\(success\\), [1-9][0-9]* FPGA instructions?\n[^\n]*wgen_commit: status 0 \\(success\\), [1-9][0-9]* FPGA instructions\n[^\n]*zelksync_setSessionContext: status 0 \\(success\\), 0 FPGA instructions, path 2400.0\n[^\n]*zelksync_configureZelk: status 0 \\(success\\), [1-9][0-9]* FPGA instructions?\n[^\n]*zelksync_configureZelk: status 0 \\(success\\), 0 FPGA instructions\n"
       --engine-tour gen)
# The acquisition engine: the same, with the multi-record acquisition's traits, reset and commit.
expect(0 stdout "trig_setSessionContext: status 0 \\(success\\), 0 FPGA instructions, path 2401.0/2403.0\n[^\n]*timer_setContext: status 0 \\(success\\), 0 FPGA instructions, path 2405.0\n[^\n]*trig_programTrigger: status 0 \\(success\\), [1-9][0-9]* FPGA instructions?\n[^\n]*trig_sendSoftwareTrigger: status 0 \\(success\\), [1-9][0-9]* FPGA instructions?\n[^\n]*datapath_checkStatus: status 0 \\(success\\), [0-9]+ FPGA instructions?\n[^\n]*mra_getTraits: status 0 \\(success\\), [1-9][0-9]* FPGA instructions?\n[^\n]*mra_reset: status 0 \\(success\\), [1-9][0-9]* FPGA instructions?\n[^\n]*mra_commit: status 0 \\(success\\), [1-9][0-9]* FPGA instructions?\n[^\n]*zelksync_setSessionContext: status 0 \\(success\\), 0 FPGA instructions, path 2401.0\n[^\n]*zelksync_configureZelk: status 0 \\(success\\), [1-9][0-9]* FPGA instructions?\n[^\n]*zelksync_configureZelk: status 0 \\(success\\), 0 FPGA instructions\n"
       --engine-tour acq)
# Any other engine is a usage error: nothing loads.
expect(2 stderr "--engine-tour: \"both\" is not an engine; the engines are gen and acq" --engine-tour both)
