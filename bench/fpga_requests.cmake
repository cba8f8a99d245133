# The board object's rig, the stand-in device and its FPGA-session requests come from the helpers the
# tests share; the driver's classes have no type information.
target_include_directories(${QX_BENCH_TARGET} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(${QX_BENCH_TARGET} PRIVATE -fno-rtti)
