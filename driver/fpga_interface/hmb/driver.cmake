# The register map of this folder, generated from its data file.
qx_add_register_maps(${CMAKE_CURRENT_LIST_DIR})
