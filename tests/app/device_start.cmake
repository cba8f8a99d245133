# The device step's staged start (rules in expect.cmake); its own file, so these start-heavy runs
# go side by side with the device's request cases.
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS device,requests)

# The staged start: one line of stage statuses, then the start's times, the image and the
# topography; --fault spoils one stage; --inject-shutdown shows the recovery's code. A stage keeps the
# code of whatever part of its start failed, so a code that means different things in those parts
# prints each meaning with its part, as a request's does where its family reaches several parts and
# the code means different things in them (-1074097800 of a clock source without a held client).
expect(0 stdout "stage statuses: hardware 0 \\(success\\), basecard 0 \\(success\\), IQ daughter cards 0 \\(success\\), instrument FPGA 0 \\(success\\), overall 0 \\(success\\)\n.*start: [0-9.]+ ms virtual, [0-9.]+ ms wall\n.*built-in image: 6107136 words streamed, FPGA reloads 1\n.*routing topography: 311 terminals, 6816 edges.*BasecardConfigV1_setReferenceClockSource: status -1074097800 \\(reservation: reservation failure \\(unknown policy, client or activity, or refused\\); primitives: a subsystem instance, side or listener kind out of range, or a reservation policy refused\\), settings"
       --request BasecardConfigV1_setReferenceClockSource)
# The I/O gate prints with its meaning, as a status code does.
expect(0 stdout "\\[device    \\] start count 1, generation [0-9]+, device error code 0, I/O gate 2 \\(open\\)\n"
       --request BasecardConfigV1_setReferenceClockSource)
expect(0 stdout "stage statuses: hardware 0 \\(success\\), basecard -52024 " --fault scratch)
# The board object's download and an FPGA session's configure answer a failed stage's code too: the
# stage's meaning (the device's strap check; the CPLD's version, the device's check or the flash's).
set(STEPS device,requests,fpga)
expect(1 stdout "basecard -1074097903 .*\\[fpga      \\] reloads so far: 0; the download took [0-9.]+ ms virtual; status -1074097903 \\(strap revision differs from the capability record\\)\n.*\\[fpga      \\] FAILED\n"
       --fault strap)
set(STEPS session)
expect(1 stdout "configure personality: [^\n]*; status -1074098141 \\(flash: partition table format older than supported; device: CPLD older than the driver takes\\)\n.*\\[session   \\] FAILED\n"
       --fault cpld-version)
set(STEPS device,requests)
# A request's entry check answers a failed stage's code, whatever the request's family: it prints
# the stage's meanings (not only the family's, list mode's for -1074100462), and a code no part of
# the family has (the power step's -1074098142 from rfplat_selfTest and the road's register-map
# count) its meaning all the same.
set(older "\\(FPGA board: FPGA older than the driver supports; list mode: list engine too old for the instruction; device: instrument FPGA older than the driver accepts\\)")
expect(0 stdout "basecard -1074100462 ${older}, .*\\[requests  \\] rfplat_selfTest: status -1074100462 ${older}\n.*\\[requests  \\] listmode_initiate: status -1074100462 ${older}\n"
       --fault fpga-revision --request listmode_initiate)
set(STEPS device,requests,road)
set(power "-1074098142 \\(a basecard supply or rail did not report good\\)")
expect(1 stdout "basecard ${power}, .*\\[requests  \\] rfplat_checkInitializationStatus: status ${power}\n\\[requests  \\] rfplat_selfTest: status ${power}\n.*\\[road      \\] arm_getNumberOfRegistrations: status ${power}\n\\[road      \\] FAILED\n"
       --fault rail:tx:3)
set(STEPS device,requests)
expect(0 stdout "basecard 0 \\(success\\), IQ daughter cards 0 \\(success\\), instrument FPGA -52018 " --fault download)
# The recovery reloads the FPGA from flash and answers the shutdown's code until a reset; the step
# then resets the device, so the later steps find it whole and the run passes.
expect(0 stdout "deviceErrorCode -63171.*recovered: the FPGA reloaded from flash \\(reloads 1 -> 2\\), start count 3, I/O gate 2 \\(open\\)
.*rfplat_selfTest: status -63171 \\(FPGA shut down \\(cause bit 4\\)\\) \\(the shutdown's code until a reset\\)
.*reset after the recovery: status 0 \\(success\\); deviceErrorCode 0, overall 0 \\(success\\), rfplat_selfTest 0 \\(success\\)
.*\\[requests  \\] rfplat_selfTest: status 0 \\(success\\).*all steps passed" --inject-shutdown 4)
expect(0 stdout "deviceErrorCode -63170.*rfplat_selfTest: status -63170 .*reset after the recovery: status 0 \\(success\\)" --inject-shutdown 0)
expect(2 stderr "--inject-shutdown: the shutdown cause \"3\": 4 or 0" --inject-shutdown 3)
# The road after a shutdown of either cause: its requests of levels 2 to 4, which answered the
# shutdown's code, are served.
set(STEPS road)
ends(--inject-shutdown 4)
expect(0 stdout "\\[road +\\] IQConfigV1_checkInitializationStatus: status 0 \\(success\\).*all steps passed" --inject-shutdown 0)

# The faults the help documents that no other case runs, on the start they spoil or leave alone: the
# run ends as a run may (the rest with the bring-up step's cases).
set(STEPS device)
foreach(fault core-not-ready absent:iq-out absent:iq-cal absent:iq-cal-ext rail:main1:27 rail:main2:19)
  ends(--fault ${fault})
endforeach()

# A shutdown on a start a board fault spoiled: the reset brings back what the start left, and the
# device step passes as it does without the shutdown; the later steps fail where that fault fails them.
set(STEPS device,requests)
expect(0 stdout "IQ daughter cards -52024 .*reset after the recovery: status -52024 .*overall -52024 .*all steps passed"
       --fault absent:iq-in --inject-shutdown 4)
set(STEPS ifw)
expect(1 stdout "reset after the recovery: .*\\[ifw       \\] FAILED" --fault absent:iq-in --inject-shutdown 0)
