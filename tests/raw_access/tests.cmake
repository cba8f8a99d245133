# This folder's tests derive from the driver's polymorphic classes: built without type
# information, as the driver is.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
