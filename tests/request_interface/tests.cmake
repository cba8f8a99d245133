# The test table's interface, and the tests of the generator itself. This folder's tests derive from
# the driver's polymorphic classes: built without type information, as the driver is.
qx_request_test_interface(${QX_TEST_TARGET})
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
add_test(NAME request_gen COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${CMAKE_SOURCE_DIR}/tools/request_gen/tests)
