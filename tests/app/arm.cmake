# The arm step: the registry's maps by name (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS arm)

expect(0 stdout "register maps by name: 13")
absent("\\[arm +\\]   CoreBasebandEndpoint")
expect(0 stdout "\\[arm +\\]   CoreBasebandEndpoint\n.*\\[arm +\\]   RoutingRegs\n\\[arm +\\] register maps by name: 13" --arm-list)
