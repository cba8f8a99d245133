# The list-mode test maps of tests/listmode/maps, generated and compiled into the list-mode test
# program with the driver's language flags.
file(GLOB _qx_listmode_maps CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/maps/*.regmap)
set(_qx_listmode_map_sources "")
qx_regmap_generate(_qx_listmode_map_sources ${CMAKE_CURRENT_BINARY_DIR}/listmode_test_maps ${_qx_listmode_maps})
add_library(qx_listmode_test_maps OBJECT ${_qx_listmode_map_sources})
target_compile_options(qx_listmode_test_maps PRIVATE -ffreestanding -fno-exceptions -fno-rtti -Wall -Wextra
                                                     -Wno-unused-parameter)
target_include_directories(qx_listmode_test_maps PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/listmode_test_maps)
target_link_libraries(qx_listmode_test_maps PUBLIC qx9713k_host)
target_link_libraries(${QX_TEST_TARGET} PRIVATE qx_listmode_test_maps)
# The tests derive from the driver's interfaces, which have no RTTI.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
