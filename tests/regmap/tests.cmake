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
# Every generated map with tables of its own (the driver's and the test maps), listed for the
# checks that run over all of them.
file(GLOB_RECURSE _qx_every_map_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/driver/*.regmap)
set(_qx_every_map_headers "")
foreach(file IN LISTS _qx_every_map_files)
  get_filename_component(stem ${file} NAME_WE)
  list(APPEND _qx_every_map_headers ${CMAKE_BINARY_DIR}/driver/generated/regmaps/${stem}.h)
endforeach()
foreach(file IN LISTS _qx_test_maps)
  get_filename_component(stem ${file} NAME_WE)
  list(APPEND _qx_every_map_headers ${CMAKE_CURRENT_BINARY_DIR}/regmap_test_maps/regmaps/${stem}.h)
endforeach()
set(_qx_every_map_list ${CMAKE_CURRENT_BINARY_DIR}/every_map/every_map.inc)
add_custom_command(
  OUTPUT ${_qx_every_map_list}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/every_map.py ${_qx_every_map_list} ${_qx_every_map_headers}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/every_map.py ${_qx_every_map_headers}
  COMMENT "Listing every generated register map"
  VERBATIM)
target_sources(${QX_TEST_TARGET} PRIVATE ${_qx_every_map_list})
target_include_directories(${QX_TEST_TARGET} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/every_map)
