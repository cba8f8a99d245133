# The equalizer's EQ common registers and the calibration DSP maps.
qx_add_register_maps(${CMAKE_CURRENT_LIST_DIR})
