# The transport benchmark derives from the driver's polymorphic classes: no type information.
target_compile_options(${QX_BENCH_TARGET} PRIVATE -fno-rtti)
