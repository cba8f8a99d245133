# The warning sweep's fixtures hold the driver's polymorphic classes: built without type
# information, as the driver is.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
# The client library's catalog names each request's fields and caller memory.
target_link_libraries(${QX_TEST_TARGET} PRIVATE qx_client)
# The FPGA-session clients configure a personality built with the image tool.
target_link_libraries(${QX_TEST_TARGET} PRIVATE qx_fpga_image)
# Every operation runs three times: the program runs as ctest entries of a few shares each.
set(QX_TEST_SHARDS 4)
