# The road step: every request family of the instrument interface along the main road (rules in
# expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS road)

set(ok "status 0 \\(success\\)")
set(r "\\[road +\\] ")
# Readiness and identity, the configuration, settling, temperatures (the IQ cards' TMP112 at 0x190
# reads 25 degrees), the multimeter's preset, the configuration again without a write (the first
# pass writes), and the device's 13 register maps by name.
expect(0 stdout "${r}rfplat_checkInitializationStatus: ${ok}\n${r}IQConfigV1_checkInitializationStatus: ${ok}\n${r}rfplat_selfTest: ${ok}\n${r}rfplat_getSerialNumber: ${ok}, serialNumber 0x01D2C3B4\n${r}rfplat_getModuleRev: ${ok}, revision 2 \\(selector 0: the module\\)\n${r}rfplat_getModuleRev: ${ok}, revision 1 \\(selector 1: the basecard\\)\n${r}rfplat_getModuleRev: ${ok}, revision 0 \\(selector 2: the IQ daughter cards\\)\n.*${r}rfplat_getFirmwareRev: ${ok}.*${r}IQConfigV1_setSwitches: ${ok}\n${r}IQConfigV1_setSwitches: ${ok}\n${r}IQConfigV1_setCommonMode: ${ok}\n${r}IQConfigV1_setCommonModeIQ: ${ok}\n${r}IQConfigV1_setSignalingMode: ${ok}\n${r}IQConfigV1_sendMessage: ${ok}\n${r}IQConfigV1_sendMessage: ${ok}\n${r}iqmanip_programIQRouting: ${ok}\n${r}iqmanip_programIQChannelConfiguration: ${ok}\n${r}iqmanip_programIQRouting: ${ok}\n${r}iqmanip_programIQChannelConfiguration: ${ok}\n${r}BasecardConfigV1_setGains: ${ok}\n${r}BasecardConfigV1_sendMessage: ${ok}\n${r}BasecardConfigV1_sendMessage: ${ok}\n${r}IQConfigV1_shouldWaitUntilSettledInKernel: ${ok}, waitInKernel 0\n${r}IQConfigV1_isSettled: ${ok}, settled 1\n${r}rfplat_getTemperature \\(type 3\\): ${ok}.*\n${r}rfplat_getTemperature \\(type 8\\): ${ok}, sum 25, divisor 1, 25\\.00 °C\n${r}rfplat_getTemperature \\(type 9\\): ${ok}, sum 25, divisor 1, 25\\.00 °C\n${r}IQConfigV1_setSwitches: ${ok}\n${r}IQConfigV1_setNumSamples: ${ok}\n${r}IQConfigV1_sendMessage: ${ok}\n${r}IQConfigV1_sendMessage: ${ok}\n${r}IQConfigV1_getADCSamples: ${ok}, raw value 16775168, number returned 255\n(${r}[A-Za-z0-9_]+: ${ok}\n)+${r}IQ register writes: first pass [1-9][0-9]*, second pass 0\n${r}register maps by name: 13\n"
       --iq-tmp112 0x190)
# No request along the road fails.
absent("${r}[A-Za-z0-9_ ()]+: status -" --iq-tmp112 0x190)
expect(0 stdout "--iq-tmp112 CODE" --help)
expect(2 stderr "--iq-tmp112: \"0x1000\" is wider than 12 bits, above 4095; the reading is a 12-bit code" --iq-tmp112 0x1000)
# The ends of the 12-bit reading.
ends(--iq-tmp112 0)
ends(--iq-tmp112 0xFFF)
