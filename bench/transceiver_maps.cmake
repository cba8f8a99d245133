# The read-request accessor is instantiated here from the driver's classes, which have no type information.
target_compile_options(${QX_BENCH_TARGET} PRIVATE -fno-rtti)
