# The request sweep (request_sweep_test.cpp): the requests a running device serves, each platform
# call they make failed once in turn. CI samples about QX_SWEEP_CI_SAMPLES calls of each point of
# each request (fewer under the sanitizers); the full sweep runs by hand with the failure sweep's
# variable:
#   QX_FULL_SWEEP=1 build/tests/qx_tests_request_sweep
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
if(QX_SANITIZE)
  target_compile_definitions(${QX_TEST_TARGET} PRIVATE QX_SWEEP_CI_SAMPLES=3)
else()
  target_compile_definitions(${QX_TEST_TARGET} PRIVATE QX_SWEEP_CI_SAMPLES=6)
endif()
set(QX_TEST_SHARDS 2)
# Personality requests build their bitfiles with the image tool.
target_link_libraries(${QX_TEST_TARGET} PRIVATE qx_fpga_image)
