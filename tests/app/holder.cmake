# The holder step (rules in expect.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/expect.cmake)
set(STEPS holder)

# The instruction-framework holder: every member built, and one subsystem's list initiate.
expect(2 stderr "--list-initiate: the subsystem \"256\"" --list-initiate 256)
expect(0 stdout "\\[holder    \\] holder: 26 members, 0 failed\n.*\\[holder    \\]   acquisition settling control 1 \\(subsystem 2\\): marked dirty, next configuration 1 instruction"
       --list-initiate 2)
# The ends of the subsystems --list-initiate takes, and the member listing beside one.
ends(--list-initiate 0)
ends(--list-initiate 255 --ifw)
