# The primitives derive from the driver's interfaces, which have no RTTI.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
# Long under the sanitizers: 4 ctest entries, run side by side.
set(QX_TEST_SHARDS 4)
# Its files share names at file scope (fake primitives, status constants): eight at a time, so that
# no two of them meet in one unity source.
set_target_properties(${QX_TEST_TARGET} PROPERTIES UNITY_BUILD_BATCH_SIZE 8)
