# The benchmark derives from the driver's route-programmer interface, which has no type information.
target_compile_options(${QX_BENCH_TARGET} PRIVATE -fno-rtti)
