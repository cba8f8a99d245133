# The board's FPGA image, built by tools/fpga_image as one raw LZ4 block, kept as read-only data.
set(QX_BUILT_IN_FPGA_IMAGE_SOURCE ${QX_DRIVER_GENERATED_INCLUDE_DIR}/fpga_image/built_in_fpga_image.cpp)
qx_fpga_image_source(${QX_BUILT_IN_FPGA_IMAGE_SOURCE} wqtvyr kBuiltInFpgaImage)
list(APPEND QX_DRIVER_GENERATED_SOURCES ${QX_BUILT_IN_FPGA_IMAGE_SOURCE})
