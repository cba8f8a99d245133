# This folder's tests derive stand-ins from the driver's peer-to-peer interfaces: built without type
# information, as the driver is.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
