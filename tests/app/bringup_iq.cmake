# The bringup step's IQ bring-up through the board's primitive manager, for each IQ card variant
# (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS bringup)

set(built "\\[bringup   \\] iq: built ADC, IQ output power, IQ output switch, IQ output common mode, DAC gain, IQ input power, IQ input common mode, IQ input switches, IQ input signaling, ")
set(calibration "calibration synthesizer, cross switch, single-ended multimeter, differential multimeter 267, differential multimeter 268\n")
expect(0 stdout "--iq-variant N" --help)
# Variant 0 (the default board): TMP112 sensors; the cards' power-ups with their 1080 and 1050 ms.
expect(0 stdout "links: status 0.*${built}IQ input TMP112, IQ output TMP112, ${calibration}.*IQ output card: [0-9]+ writes, 10 of them power-up writes\n.*IQ input card: [0-9]+ writes, 8 of them power-up writes\n\\[bringup   \\] iq: status 0 \\(success\\), 2[0-9][0-9][0-9]\\.[0-9] ms virtual"
       --bringup links,iq)
expect(0 stdout "${built}IQ input LM95071, IQ output LM95071, ${calibration}.*iq: status 0 \\(success\\)"
       --bringup links,iq --iq-variant 1)
# No sensor: the calibration cards are reset, then -52006 before any power-up write.
expect(1 stdout "${built}${calibration}\\[bringup   \\]   IQ calibration card: [1-9][0-9]* writes.*IQ output card: [0-9]+ writes, 0 of them power-up writes\n\\[bringup   \\]   IQ input card: 0 writes, 0 of them power-up writes\n\\[bringup   \\] iq: status -52006 \\(register or capability not present\\)"
       --bringup links,iq --iq-variant 2)
# The help says which variants have a sensor the driver knows, and what the others do.
expect(0 stdout "--iq-variant N +[^\n]*0 \\(TMP112 sensors, the default\\) and 1 \\(LM95071\\). On 2 to 14 it builds no card sensor and its IQ bring-up answers -52006[^\n]*the run stops at the first step that needs them: fpga; with --bringup, its iq and warm steps; with --list-compile, the list-comp step" --help)
foreach(variant 0 1 2 7 14)
  ends(--bringup iq --iq-variant ${variant})
endforeach()
expect(2 stderr "--iq-variant: \"15\" is larger than 14; the variants are 0 \\(TMP112\\), 1 \\(LM95071\\) and 2 to 14" --bringup iq --iq-variant 15)
expect(2 stderr "--iq-variant: \"two\" is not a number" --iq-variant two)
