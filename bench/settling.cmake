# Its counting settling control derives from a driver class, which has no RTTI.
target_compile_options(${QX_BENCH_TARGET} PRIVATE -fno-rtti)
