# The engine register map of the list-mode benchmark, generated into it.
set(_qx_listmode_bench_map_sources "")
qx_regmap_generate(_qx_listmode_bench_map_sources ${CMAKE_CURRENT_BINARY_DIR}/listmode_bench_maps
                   ${CMAKE_CURRENT_SOURCE_DIR}/maps/ListBenchEngineRegMap.regmap)
target_sources(${QX_BENCH_TARGET} PRIVATE ${_qx_listmode_bench_map_sources})
target_include_directories(${QX_BENCH_TARGET} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/listmode_bench_maps)
target_compile_options(${QX_BENCH_TARGET} PRIVATE -fno-rtti)
# Its engine target comes from the helper the tests share.
target_include_directories(${QX_BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
