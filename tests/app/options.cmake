# The program-wide options: help, usage errors and the choice of steps (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)

# Help describes every option and succeeds.
set(all_options "--help.*--real-time.*--verbose.*--steps NAME\\[,NAME...\\].*--operations \\[FAMILY\\].*--encode OPERATION FIELD=VALUE.*--flash-read ID.*--regmap NAME\\[@BASE\\].*--dma-loopback SIZE.*--p2p-fifo N.*--reserve DESCRIPTOR\\[,DESCRIPTOR...\\].*--dsp-path PATH.*--warm-boot OFFSET")
expect(0 stdout "${all_options}" --help)
expect(0 stdout "${all_options}" -h)

# A usage error names what was wrong and exits 2 before anything loads.
expect(2 stderr "not expected: --bogus" --bogus)
expect(2 stderr "not expected: stray" stray)
expect(2 stderr "--regmap: the value is missing \\(NAME\\[@BASE\\]\\)" --regmap)
expect(2 stderr "--regmap: given more than once; it takes one value" --regmap Lmk04828RegMap --regmap BbCtrlCpldRegMap)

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

# The counts name steps, not registrations: the device's add and remove are one step.
expect(0 stdout "^qx9713k-sim: 4 of 26 steps [^\n]*--steps session: load, device, session, unload\n" --steps session)
# The steps no file of their own runs alone, together; the machine's clock on a step that waits for
# nothing; --verbose on the step it changes.
ends(--steps load,ifw,bridge,listmode,unload)
ends(--steps reserve --real-time)
ends(--steps regmaps --verbose)
# An option of a step that does not run is refused, as is an option beside one that prints and
# ends the program; the board's knobs belong to the device step, whichever step shows them.
expect(2 stderr "--request belongs to the requests step, which --steps load does not run; add requests to the list"
       --steps load --request rfplat_getModuleRev)
expect(2 stderr "--dmm belongs to the dmm step, which --steps load does not run; add dmm to the list" --dmm 16 --steps load)
expect(2 stderr "--operations and --encode each print and end the program; give one of them"
       --operations rfplat --encode rfplat_getModuleRev)
expect(2 stderr "--dmm belongs to the dmm step, which does not run: --encode prints and ends the program before anything loads"
       --encode rfplat_getModuleRev --dmm 16)
# A program-wide option has nothing to act on beside a table's.
foreach(option --steps=requests --real-time --verbose)
  string(REGEX REPLACE "=.*" "" name "${option}")
  expect(2 stderr "${name} has nothing to act on: --operations prints and ends the program before anything loads"
         --operations rfplat ${option})
endforeach()
expect(2 stderr "--fault belongs to the device step, which --steps reserve does not run" --steps reserve --fault scratch)
ends(--steps regmaps --iq-variant 1 --fault scratch --iq-tmp112 0x190)
# The parser's own complaints in our words.
expect(2 stderr "--steps: given more than once; it takes one value" --steps regmaps --steps dsp)
expect(2 stderr "--arm-list: a flag takes no value, not \"x\"" --arm-list=x)
# A flag takes no value, whatever the value: none of them sets or clears it.
foreach(given --real-time=1 --real-time=2 --real-time=0 --real-time=false --real-time=-1 --real-time=x --real-time=
              --verbose=no --verbose=1 --help=1 -h=1 -h1)
  string(REGEX MATCH "^(-h|[^=]*)" name "${given}")
  string(REGEX REPLACE "^(-h=?|[^=]*=)" "" value "${given}")
  expect(2 stderr "^qx9713k-sim: ${name}: a flag takes no value, not \"${value}\"\n" --steps reserve ${given})
endforeach()
# An option's value that begins as the help's short form is that option's value, refused in its words.
expect(2 stderr "^qx9713k-sim: --regmap: no register map \"-hx\"" --steps regmaps --regmap -hx)
expect(2 stderr "^qx9713k-sim: --trigger: \"-h1\" is not ID:TYPE" --steps engines --trigger -h1)
expect(2 stderr "^qx9713k-sim: -h: a flag takes no value, not \"1\"\n" --steps engines --real-time -h1)
# A step that does nothing without an option of its own, named without one, is refused with the
# options it needs (list-comp's with its own cases); an option of one such step leaves the other's
# refusal standing.
expect(0 stdout "--steps NAME\\[,NAME...\\] +[^\n]*a step named without the option it does nothing without" --help)
expect(2 stderr "--steps: the dmm step does nothing without --dmm; give it, or leave dmm out of the list" --steps dmm)
expect(2 stderr "--steps: the tour step does nothing without --engine-tour; give it, or leave tour out of the list"
       --steps tour)
expect(2 stderr "--steps: the bringup step does nothing without --bringup or --reference; give one, or leave bringup out of the list"
       --steps regmaps,bringup)
expect(2 stderr "--steps: the tour step does nothing without --engine-tour" --steps dmm,tour --dmm 16)
# Under --real-time every time printed is the machine's: the start line and a bring-up step's say
# wall, not virtual (a start the scratch fault cuts short keeps the run short).
expect(0 stdout "\\(real time\\).*\n\\[device +\\] start: [0-9.]+ ms wall\n.*\n\\[bringup +\\] links: status 0 \\(success\\), [0-9.]+ ms wall\n"
       --steps bringup --bringup links --real-time --fault scratch)
