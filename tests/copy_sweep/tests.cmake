# The sweep's fixtures hold the driver's polymorphic classes: built without type information, as
# the driver is.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
# The client library's catalog names each request's caller memory.
target_link_libraries(${QX_TEST_TARGET} PRIVATE qx_client)
# Personality requests build their bitfiles with the image tool.
target_link_libraries(${QX_TEST_TARGET} PRIVATE qx_fpga_image)
# The sweep of every request with its answer lost runs in four list states, four shares each: the
# program runs as ctest entries of a few of them each.
set(QX_TEST_SHARDS 8)
