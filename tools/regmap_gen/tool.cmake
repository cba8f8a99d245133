# Register-map generator: one <Name>.regmap data file per map becomes regmaps/<Name>.h and .cpp.
set(QX_REGMAP_GEN ${CMAKE_CURRENT_LIST_DIR}/regmap_gen.py CACHE INTERNAL "register-map generator")

# qx_regmap_generate(<out-var> <output-dir> <file.regmap>...): adds one generation step per file and
# appends the generated headers and sources to <out-var> in the caller's scope.
function(qx_regmap_generate out_var output_dir)
  set(outputs "")
  foreach(file IN LISTS ARGN)
    get_filename_component(stem ${file} NAME_WE)
    set(header ${output_dir}/regmaps/${stem}.h)
    set(source ${output_dir}/regmaps/${stem}.cpp)
    add_custom_command(
      OUTPUT ${header} ${source}
      COMMAND ${Python3_EXECUTABLE} ${QX_REGMAP_GEN} ${output_dir} ${file}
      DEPENDS ${QX_REGMAP_GEN} ${file}
      COMMENT "Generating register map ${stem}"
      VERBATIM)
    list(APPEND outputs ${header} ${source})
  endforeach()
  set(${out_var} ${${out_var}} ${outputs} PARENT_SCOPE)
endfunction()

# For driver/<subsystem>/driver.cmake: generates every *.regmap under the subsystem's folder into the
# driver's generated include directory. Use as: qx_add_register_maps(${CMAKE_CURRENT_LIST_DIR})
macro(qx_add_register_maps dir)
  file(GLOB_RECURSE _qx_regmap_files CONFIGURE_DEPENDS ${dir}/*.regmap)
  qx_regmap_generate(QX_DRIVER_GENERATED_SOURCES ${QX_DRIVER_GENERATED_INCLUDE_DIR} ${_qx_regmap_files})
endmacro()
