# The tests derive from the driver's interfaces, which have no RTTI.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
