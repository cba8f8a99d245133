# Its counting settling control derives from a driver class, which has no RTTI.
target_compile_options(${QX_BENCH_TARGET} PRIVATE -fno-rtti)
# Its null element and target come from the settling recorder the tests share.
target_include_directories(${QX_BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
