# Its command control derives from the driver's interface, which has no type information.
target_compile_options(${QX_BENCH_TARGET} PRIVATE -fno-rtti)
