# The primitives derive from the driver's interfaces, which have no RTTI.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
# A settling wait inside a list compile runs on the list-mode tests' rig and maps.
target_link_libraries(${QX_TEST_TARGET} PRIVATE qx_listmode_test_maps)
