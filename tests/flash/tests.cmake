# The flash tests derive from the driver's interfaces, which have no RTTI; tables are composed with
# zlib's CRC-32, apart from the driver's.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
find_package(ZLIB REQUIRED)
target_link_libraries(${QX_TEST_TARGET} PRIVATE ZLIB::ZLIB)
# The factory image tool's own checks.
add_test(NAME flash_image COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${CMAKE_SOURCE_DIR}/tools/flash_image/tests)
