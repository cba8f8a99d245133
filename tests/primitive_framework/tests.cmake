# The primitives derive from the driver's interfaces, which have no RTTI.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
# Long under the sanitizers: 4 ctest entries, run side by side.
set(QX_TEST_SHARDS 4)
