# Register-map placement: the registers of maps placed on a bus by a layout file (tools/regmap_layout).
set(QX_REGMAP_LAYOUT ${CMAKE_CURRENT_LIST_DIR}/regmap_layout.py CACHE INTERNAL "register-map layout tool")

# qx_regmap_layout(<--board|--catalog> <output> <layout file>): generates <output> from the layout and
# every *.regmap data file under driver/.
function(qx_regmap_layout mode output layout)
  file(GLOB_RECURSE data CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/driver/*.regmap)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${Python3_EXECUTABLE} ${QX_REGMAP_LAYOUT} ${mode} ${output} ${layout} ${CMAKE_SOURCE_DIR}/driver
    DEPENDS ${QX_REGMAP_LAYOUT} ${QX_REGMAP_GEN} ${layout} ${data}
    COMMENT "Placing the register maps of ${layout}"
    VERBATIM)
endfunction()
