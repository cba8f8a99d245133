# The list-compile benchmark drives the stand-in engine device of tests/support, which derives from
# the driver's polymorphic classes: no type information.
target_link_libraries(${QX_BENCH_TARGET} PRIVATE qx_test_support)
target_compile_options(${QX_BENCH_TARGET} PRIVATE -fno-rtti)
