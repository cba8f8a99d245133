# The read-request accessor and a bus are built here from the driver's classes, which have no type information.
target_compile_options(${QX_BENCH_TARGET} PRIVATE -fno-rtti)
# Every function and loop starts a 64-byte line, so the short timed loops and the anchor's store sit
# the same way in every build, whatever else the program holds.
target_compile_options(${QX_BENCH_TARGET} PRIVATE -falign-functions=64 -falign-loops=64)
