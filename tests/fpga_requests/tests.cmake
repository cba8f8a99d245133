# This folder's tests derive stand-ins from the driver's polymorphic classes: built without type
# information, as the driver is.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
# Personalities' bitfiles come from the image generator's library.
target_link_libraries(${QX_TEST_TARGET} PRIVATE qx_fpga_image)
# The signature register's tests start the device many times over, and the FIFO table of two
# threads of one client runs some three thousand rounds: six entries keep each short under the
# sanitizers.
set(QX_TEST_SHARDS 6)
