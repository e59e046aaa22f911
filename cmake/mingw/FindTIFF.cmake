# CMake's FindTIFF, plus what a static libtiff needs after it on the link line: the libjpeg
# and zlib it was built with (scripts/build-mingw-deps.sh builds it with both, nothing else).
include(${CMAKE_ROOT}/Modules/FindTIFF.cmake)

if(TIFF_FOUND AND TIFF_LIBRARY MATCHES "[.]a$" AND NOT TIFF_LIBRARY MATCHES "[.]dll[.]a$")
  find_package(JPEG REQUIRED)
  find_package(ZLIB REQUIRED)
  set_property(TARGET TIFF::TIFF APPEND PROPERTY INTERFACE_LINK_LIBRARIES JPEG::JPEG ZLIB::ZLIB)
  list(APPEND TIFF_LIBRARIES ${JPEG_LIBRARIES} ${ZLIB_LIBRARIES})
endif()
