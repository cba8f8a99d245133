# The 250-register map of bench/maps, generated into this benchmark.
set(_qx_bench_map_sources "")
qx_regmap_generate(_qx_bench_map_sources ${CMAKE_CURRENT_BINARY_DIR}/regmap_bench_maps
                   ${CMAKE_CURRENT_SOURCE_DIR}/maps/Bench250RegMap.regmap)
target_sources(${QX_BENCH_TARGET} PRIVATE ${_qx_bench_map_sources})
target_include_directories(${QX_BENCH_TARGET} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/regmap_bench_maps)
target_compile_options(${QX_BENCH_TARGET} PRIVATE -fno-rtti)
