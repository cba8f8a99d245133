# The client library over the request device of tests/support, which derives from the driver's
# polymorphic classes: built without type information, as the driver is.
target_link_libraries(${QX_TEST_TARGET} PRIVATE qx_client)
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
