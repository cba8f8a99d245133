# The test maps of tests/regmap/maps, generated and compiled into the regmap test program. They are
# compiled with the driver's language flags too, so generated code stays freestanding.
file(GLOB _qx_test_maps CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/maps/*.regmap)
set(_qx_test_map_sources "")
qx_regmap_generate(_qx_test_map_sources ${CMAKE_CURRENT_BINARY_DIR}/regmap_test_maps ${_qx_test_maps})
add_library(qx_regmap_test_maps OBJECT ${_qx_test_map_sources})
target_compile_options(qx_regmap_test_maps PRIVATE -ffreestanding -fno-exceptions -fno-rtti -Wall -Wextra
                                                   -Wno-unused-parameter)
target_include_directories(qx_regmap_test_maps PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/regmap_test_maps
                                                      ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(qx_regmap_test_maps PUBLIC qx9713k_host)
target_link_libraries(${QX_TEST_TARGET} PRIVATE qx_regmap_test_maps)
# The tests derive from the driver's interfaces, which have no RTTI.
target_compile_options(${QX_TEST_TARGET} PRIVATE -fno-rtti)
# The generator's own checks of the format.
add_test(NAME regmap_gen COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${CMAKE_SOURCE_DIR}/tools/regmap_gen/tests)
