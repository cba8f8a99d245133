# This folder's tests derive stand-ins from the driver's polymorphic classes: built without type
# information, as the driver is. Variants of the FPGA image come from the image generator's library.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
target_link_libraries(${QX_TEST_TARGET} PRIVATE qx_fpga_image)
# Long under the sanitizers: 3 ctest entries, run side by side.
set(QX_TEST_SHARDS 3)
