# The register port's register map.
qx_add_register_maps(${CMAKE_CURRENT_LIST_DIR})
