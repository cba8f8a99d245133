# The register maps of this folder, generated from their data files.
qx_add_register_maps(${CMAKE_CURRENT_LIST_DIR})
