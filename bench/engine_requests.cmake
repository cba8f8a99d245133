# The engine request benchmark drives the engine request device of tests/engine_requests (on the
# test support), which derives from the driver's polymorphic classes: no type information.
target_sources(${QX_BENCH_TARGET} PRIVATE ${PROJECT_SOURCE_DIR}/tests/engine_requests/engine_device.cpp)
target_link_libraries(${QX_BENCH_TARGET} PRIVATE qx_test_support)
target_compile_options(${QX_BENCH_TARGET} PRIVATE -fno-rtti)
