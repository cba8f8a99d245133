# The read-request accessor and a bus are built here from the driver's classes, which have no type information.
target_compile_options(${QX_BENCH_TARGET} PRIVATE -fno-rtti)
