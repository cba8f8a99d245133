# This folder's tests derive from the driver's polymorphic classes: built without type
# information, as the driver is.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
# Long under the sanitizers (every start loads the built-in image): 11 ctest entries, run side by
# side.
set(QX_TEST_SHARDS 11)
# Personality downloads build their bitfiles with the image tool.
target_link_libraries(${QX_TEST_TARGET} PRIVATE qx_fpga_image)
