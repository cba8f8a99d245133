# The survey's fixtures hold the driver's polymorphic classes: built without type information, as
# the driver is.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
target_link_libraries(${QX_TEST_TARGET} PRIVATE qx_fpga_image)
# Fewer calls of each point under the sanitizers, where a start is slower.
if(QX_SANITIZE)
  target_compile_definitions(${QX_TEST_TARGET} PRIVATE QX_SURVEY_SAMPLES=2)
else()
  target_compile_definitions(${QX_TEST_TARGET} PRIVATE QX_SURVEY_SAMPLES=4)
endif()
# One ctest entry per path (warning_survey_N).
set(QX_TEST_SHARDS 9)
