# Request-interface generator: a table of device interfaces and operations becomes the request
# structures, the interface class templates and the code tables (and, for hosted programs, the
# client library's catalog).
set(QX_REQUEST_GEN ${CMAKE_CURRENT_LIST_DIR}/request_gen.py CACHE INTERNAL "request-interface generator")

# qx_request_interface(<sources-var> <output-dir> <table.txt>): generates
# <output-dir>/request_interface/<stem>.h, <stem>_interfaces.h and <stem>_tables.cpp and appends the
# three to <sources-var> in the caller's scope.
function(qx_request_interface out_var output_dir table)
  get_filename_component(stem ${table} NAME_WE)
  set(base ${output_dir}/request_interface/${stem})
  add_custom_command(
    OUTPUT ${base}.h ${base}_interfaces.h ${base}_tables.cpp
    COMMAND ${Python3_EXECUTABLE} ${QX_REQUEST_GEN} --driver ${output_dir} ${table}
    DEPENDS ${QX_REQUEST_GEN} ${table}
    COMMENT "Generating the request interface of ${stem}"
    VERBATIM)
  set(${out_var} ${${out_var}} ${base}.h ${base}_interfaces.h ${base}_tables.cpp PARENT_SCOPE)
endfunction()

# qx_request_catalog(<sources-var> <file.cpp> <symbol> <table.txt>): generates the client library's
# catalog of the table as the qxclient::Catalog <symbol> and appends the source to <sources-var>.
function(qx_request_catalog out_var file symbol table)
  add_custom_command(
    OUTPUT ${file}
    COMMAND ${Python3_EXECUTABLE} ${QX_REQUEST_GEN} --catalog ${file} ${symbol} ${table}
    DEPENDS ${QX_REQUEST_GEN} ${table}
    COMMENT "Generating the request catalog ${symbol}"
    VERBATIM)
  set(${out_var} ${${out_var}} ${file} PARENT_SCOPE)
endfunction()

# qx_request_test_interface(<target> [PUBLIC]): gives a hosted target the generator's own test table
# (tools/request_gen/tests/test_operations.txt): its generated headers and code tables, and the
# tests folder on the include path for the bodies in tests/support; PUBLIC passes the include
# directories on to the target's users.
function(qx_request_test_interface target)
  set(scope PRIVATE)
  if(ARGV1 STREQUAL "PUBLIC")
    set(scope PUBLIC)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_request_test)
  set(sources "")
  qx_request_interface(sources ${dir} ${CMAKE_SOURCE_DIR}/tools/request_gen/tests/test_operations.txt)
  target_sources(${target} PRIVATE ${sources})
  target_include_directories(${target} ${scope} ${dir} ${CMAKE_SOURCE_DIR}/tests)
endfunction()
