# The device step's staged start (rules in expect.cmake); its own file, so these start-heavy runs
# go side by side with the device's request cases.
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS device,requests)

# The staged start: one line of stage statuses, then the start's times, the image and the
# topography; --fault spoils one stage; --inject-shutdown shows the recovery's code.
expect(0 stdout "stage statuses: hardware 0 \\(success\\), basecard 0 \\(success\\), IQ daughter cards 0 \\(success\\), instrument FPGA 0 \\(success\\), overall 0 \\(success\\)\n.*start: [0-9.]+ ms virtual, [0-9.]+ ms wall\n.*built-in image: 6107136 words streamed, FPGA reloads 1\n.*routing topography: 311 terminals, 6816 edges")
expect(0 stdout "stage statuses: hardware 0 \\(success\\), basecard -52024 " --fault scratch)
expect(0 stdout "basecard -1074097903 " --fault strap)
expect(0 stdout "basecard -1074100462 " --fault fpga-revision)
expect(0 stdout "basecard 0 \\(success\\), IQ daughter cards 0 \\(success\\), instrument FPGA -52018 " --fault download)
expect(0 stdout "deviceErrorCode -63171.*rfplat_selfTest: status -63171 \\(FPGA shut down \\(cause bit 4\\)\\)" --inject-shutdown 4)
expect(0 stdout "deviceErrorCode -63170.*rfplat_selfTest: status -63170 " --inject-shutdown 0)
expect(2 stderr "--inject-shutdown: the shutdown cause \"3\": 4 or 0" --inject-shutdown 3)
