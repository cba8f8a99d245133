# The PXI trigger routing matrix's register map and the board's routing topography.
qx_add_register_maps(${CMAKE_CURRENT_LIST_DIR})
file(GLOB _qx_topographies CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.topo)
qx_topography_generate(QX_DRIVER_GENERATED_SOURCES ${QX_DRIVER_GENERATED_INCLUDE_DIR} ${_qx_topographies})
