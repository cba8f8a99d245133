# The primitives derive from the driver's interfaces, which have no RTTI; the basecard-only manager
# is the tests' copy.
target_compile_options(${QX_BENCH_TARGET} PRIVATE -fno-rtti)
target_include_directories(${QX_BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
