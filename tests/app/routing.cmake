# The routing step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS routing)

# A target without incoming edges is reached through its group: the route names the member it
# ends at and the target it is for.
expect(0 stdout "calculation from 1 to 2: 1 possibility\n[^\n]*route 1: 1 -> 49 \\(for target 2, whose group it drives\\), cost 0")
# Terminals outside the reference FPGA's are refused before anything loads.
expect(2 stderr "--route: seeds: \"0\" is below 1; the terminals are 1 to 311" --route 0:1)
expect(2 stderr "--route: targets: \"312\" is larger than 311; the terminals are 1 to 311" --route 1:312)
expect(2 stderr "--route: \"1\" is not SEEDS:TARGETS" --route 1)
# The ends of the terminals' range and lists on both sides.
foreach(route 1:311 311:1 1,2:49,50 1:1)
  ends(--route ${route})
endforeach()
