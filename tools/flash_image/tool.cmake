# Factory flash image tool: a flash layout file becomes the image the simulated board loads.
set(QX_FLASH_IMAGE_TOOL ${CMAKE_CURRENT_LIST_DIR}/flash_image.py CACHE INTERNAL "flash image tool")

# qx_flash_image(<output> <layout>): builds the image whenever the layout or the tool changes.
function(qx_flash_image output layout)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${Python3_EXECUTABLE} ${QX_FLASH_IMAGE_TOOL} ${layout} ${output}
    DEPENDS ${QX_FLASH_IMAGE_TOOL} ${layout}
    COMMENT "Building the factory flash image from ${layout}"
    VERBATIM)
endfunction()
