# The platform-failure sweep (failure_sweep_test.cpp): one ctest entry per path (failure_sweep_N),
# run side by side. CI fails about QX_SWEEP_CI_SAMPLES calls of each point a path reaches, every
# stride-th from an offset that a seed moves from run to run (printed as QX_SWEEP_SEED=..., which
# repeats the run); fewer under the sanitizers, where a start is slower. The full sweep, every call of
# every point of every path with both recoveries, runs by hand:
#   QX_FULL_SWEEP=1 build/tests/qx_tests_failure_sweep
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
target_link_libraries(${QX_TEST_TARGET} PRIVATE qx_fpga_image)
if(QX_SANITIZE)
  target_compile_definitions(${QX_TEST_TARGET} PRIVATE QX_SWEEP_CI_SAMPLES=3)
else()
  target_compile_definitions(${QX_TEST_TARGET} PRIVATE QX_SWEEP_CI_SAMPLES=10)
endif()
set(QX_TEST_SHARDS 9)
