# The manager and its primitives derive from the driver's interfaces, which have no RTTI.
target_compile_options(${QX_BENCH_TARGET} PRIVATE -fno-rtti)
