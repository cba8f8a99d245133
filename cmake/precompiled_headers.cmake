# Precompiled headers shared by many programs of one kind (the test programs, the benchmarks): the
# headers are compiled once per tree and flavour, since a precompiled header serves only files
# compiled with its own flags, and the programs built without type information (-fno-rtti in
# their own fragment) take the other one.

# qx_precompiled_header_hosts(PREFIX LINKS <libraries> HEADERS <headers>): the two hosts
# PREFIX_rtti and PREFIX_no_rtti, compiled with the usage requirements of the libraries.
function(qx_precompiled_header_hosts prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINKS;HEADERS")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${prefix}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled headers' own object.\n")
  foreach(flavour rtti no_rtti)
    add_library(${prefix}_${flavour} OBJECT ${source})
    target_link_libraries(${prefix}_${flavour} PRIVATE ${arg_LINKS})
    target_compile_options(${prefix}_${flavour} PRIVATE -Wall -Wextra -Wno-unused-parameter)
    target_precompile_headers(${prefix}_${flavour} PRIVATE ${arg_HEADERS})
  endforeach()
  target_compile_options(${prefix}_no_rtti PRIVATE -fno-rtti)
endfunction()

# qx_reuse_precompiled_headers(TARGET PREFIX): the target takes the host of its own flavour. Call
# it once the target's compile options are all set.
function(qx_reuse_precompiled_headers target prefix)
  get_target_property(options ${target} COMPILE_OPTIONS)
  if("-fno-rtti" IN_LIST options)
    target_precompile_headers(${target} REUSE_FROM ${prefix}_no_rtti)
  else()
    target_precompile_headers(${target} REUSE_FROM ${prefix}_rtti)
  endif()
endfunction()
