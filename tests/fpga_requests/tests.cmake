# This folder's tests derive stand-ins from the driver's polymorphic classes: built without type
# information, as the driver is.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
# Personalities' bitfiles come from the image generator's library.
target_link_libraries(${QX_TEST_TARGET} PRIVATE qx_fpga_image)
# The signature register's tests start the device many times over: four entries keep each short
# under the sanitizers. The FIFO table of two threads of one client runs some three thousand rounds
# in entries of its own, three of its states and first requests to an entry.
set(QX_TEST_SHARDS 4)
set(QX_TEST_APART "States/SiblingFifoShard.*")
set(QX_TEST_APART_SHARDS 7)
