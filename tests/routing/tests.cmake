# The tests derive from the driver's interfaces, which have no type information.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
# The topography generator's own checks.
add_test(NAME topography_gen COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${CMAKE_SOURCE_DIR}/tools/topography_gen/tests)
