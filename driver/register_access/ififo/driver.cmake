# The instruction-FIFO block's register map.
qx_add_register_maps(${CMAKE_CURRENT_LIST_DIR})
