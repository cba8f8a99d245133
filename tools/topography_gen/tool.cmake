# Routing-topography generator: one <name>.topo rule file becomes topography/<name>.h and .cpp.
set(QX_TOPOGRAPHY_GEN ${CMAKE_CURRENT_LIST_DIR}/topography_gen.py CACHE INTERNAL "routing-topography generator")

# qx_topography_generate(<out-var> <output-dir> <file.topo>...): adds one generation step per file and
# appends the generated sources to <out-var> in the caller's scope.
function(qx_topography_generate out_var output_dir)
  set(outputs "")
  foreach(file IN LISTS ARGN)
    get_filename_component(stem ${file} NAME_WE)
    set(header ${output_dir}/topography/${stem}.h)
    set(source ${output_dir}/topography/${stem}.cpp)
    add_custom_command(
      OUTPUT ${header} ${source}
      COMMAND ${Python3_EXECUTABLE} ${QX_TOPOGRAPHY_GEN} ${output_dir} ${file}
      DEPENDS ${QX_TOPOGRAPHY_GEN} ${file}
      COMMENT "Generating routing topography ${stem}"
      VERBATIM)
    list(APPEND outputs ${header} ${source})
  endforeach()
  set(${out_var} ${${out_var}} ${outputs} PARENT_SCOPE)
endfunction()
