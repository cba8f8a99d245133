# Its engine target comes from the helper the tests share.
target_include_directories(${QX_BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
