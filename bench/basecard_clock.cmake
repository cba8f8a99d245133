# The accessor derives from the driver's interface, which has no RTTI.
target_compile_options(${QX_BENCH_TARGET} PRIVATE -fno-rtti)
