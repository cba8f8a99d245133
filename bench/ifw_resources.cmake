# Its members derive from the driver's interfaces, which have no type information.
target_compile_options(${QX_BENCH_TARGET} PRIVATE -fno-rtti)
