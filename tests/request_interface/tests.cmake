# This folder's tests derive from the driver's polymorphic classes: built without type information,
# as the driver is. The generator's own tests run here too.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
add_test(NAME request_gen COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${CMAKE_SOURCE_DIR}/tools/request_gen/tests)
