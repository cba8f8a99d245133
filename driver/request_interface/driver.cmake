# The three device interfaces with every operation, from operations.txt.
qx_request_interface(QX_DRIVER_GENERATED_SOURCES ${QX_DRIVER_GENERATED_INCLUDE_DIR}
                     ${CMAKE_CURRENT_LIST_DIR}/operations.txt)
