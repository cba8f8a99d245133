# Orders that once crashed the program, each now ending in a clean exit (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)

# An IQ card absent: the device's instrument FPGA stage builds no instruction targets and keeps its
# FIFO register accessor; a step that needs targets says so and fails, and nothing replaces the
# accessor the device's maps hold (the stop reads the FPGA's revision through them).
set(no_targets "\\[ifw       \\] no instruction targets: the device's instrument FPGA stage built none")
expect(1 stdout "instrument FPGA -52024 .*${no_targets}.*\\[ifw       \\] FAILED" --fault absent:iq-in)
foreach(card iq-in iq-out iq-cal iq-cal-ext)
  expect(1 stdout "${no_targets}" --steps ifw --fault absent:${card})
endforeach()
# The other steps on the instruction targets fail on their lookup (-52020).
foreach(step routing engines holder)
  expect(1 stdout "status -52020 \\(requested resource not present\\).*\\[${step} *\\] FAILED" --steps ${step} --fault absent:iq-in)
endforeach()

# A size or count beyond the caller memory given is refused before anything loads; without a list
# the client places zeroed memory of the size named.
expect(2 stderr "--request: bufferSize=4096 asks for more than the 1 element of 1 byte given in buffer; give that many, or no buffer to have zeroed memory of that size placed"
       --steps requests --request rfplat_getPartitionList buffer=1 bufferSize=4096)
expect(2 stderr "--request: bufferSize=4096 asks for more than the 2 elements of 1 byte given in buffer"
       --steps requests --request rfplat_getPartitionList buffer=1,2 bufferSize=4096)
expect(2 stderr "--request: bufferSize=16777216 asks for more than the 1 element of 1 byte given in buffer"
       --steps requests --request rfplat_readPartition partition=81 buffer=1 bufferSize=16777216)
foreach(count 1398101 5 2)
  expect(2 stderr "--request: count=${count} asks for more than the 1 element of 8 bytes given in settings"
         --steps requests --request IQConfigV1_setSwitches "settings={83,{0x80,1}}" count=${count})
endforeach()
expect(0 stdout "IQConfigV1_setSwitches: status 0 \\(success\\)"
       --steps requests --request IQConfigV1_setSwitches "settings={83,{0x80,1}}" count=1)
expect(0 stdout "rfplat_getPartitionList: status 0 \\(success\\), count 14, buffer 01 00 00 00 02 00 00 00"
       --steps requests --request rfplat_getPartitionList bufferSize=4096)
