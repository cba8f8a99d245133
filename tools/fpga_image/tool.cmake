# FPGA image generator: builds the board's configuration bitstream with its tag and compresses it
# as one raw LZ4 block. The library also serves tests that make variants of the image.
find_library(QX_LZ4_LIBRARY NAMES lz4 REQUIRED)
find_path(QX_LZ4_INCLUDE_DIR NAMES lz4.h REQUIRED)
add_library(qx_lz4 INTERFACE)
target_link_libraries(qx_lz4 INTERFACE ${QX_LZ4_LIBRARY})
target_include_directories(qx_lz4 INTERFACE ${QX_LZ4_INCLUDE_DIR})

add_library(qx_fpga_image STATIC ${CMAKE_CURRENT_LIST_DIR}/fpga_image.cpp)
target_include_directories(qx_fpga_image PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qx_fpga_image PUBLIC qx_lz4)
target_compile_options(qx_fpga_image PRIVATE -Wall -Wextra)

add_executable(qx_fpga_image_gen ${CMAKE_CURRENT_LIST_DIR}/fpga_image_gen.cpp)
target_link_libraries(qx_fpga_image_gen PRIVATE qx_fpga_image)

# qx_fpga_image_source(<output.cpp> <namespace> <symbol>): the board's image as read-only data.
function(qx_fpga_image_source output name_space symbol)
  add_custom_command(
    OUTPUT ${output}
    COMMAND qx_fpga_image_gen ${output} ${name_space} ${symbol}
    DEPENDS qx_fpga_image_gen
    COMMENT "Building the board's FPGA image"
    VERBATIM)
endfunction()
