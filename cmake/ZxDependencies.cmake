# Third-party libraries from Debian packages, each behind an imported target.
# Areas link only what they use, PRIVATE unless their public headers need it.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenGL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(TIFF REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Freetype REQUIRED)
find_package(Fontconfig REQUIRED)
find_package(glfw3 REQUIRED)
find_package(GLEW REQUIRED)
find_package(X11 REQUIRED)
find_package(tinyxml2 REQUIRED)
find_package(RapidJSON REQUIRED)
# tinyobjloader: Wavefront OBJ and MTL parsing for the 3D model import.
find_package(tinyobjloader REQUIRED CONFIG)
# flatbuffers: the binary layouts (headers, the verifier, and flatc for our schema).
find_package(FlatBuffers REQUIRED CONFIG)
find_program(ZX_FLATC flatc REQUIRED)
find_package(DCMTK REQUIRED CONFIG)

pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
pkg_check_modules(OPENJP2 REQUIRED IMPORTED_TARGET libopenjp2)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
# Clipper (polygon offsetting and clipping) for the automatic sprite outlines.
pkg_check_modules(POLYCLIPPING REQUIRED IMPORTED_TARGET polyclipping)

# VTK is heavy: areas that need it call zx_find_vtk() so the rest configure fast.
macro(zx_find_vtk)
  if(NOT VTK_FOUND)
    find_package(VTK REQUIRED COMPONENTS
      CommonCore CommonDataModel CommonExecutionModel ImagingCore ImagingGeneral
      FiltersCore FiltersGeneral FiltersSources RenderingCore RenderingOpenGL2 RenderingVolume
      RenderingImage ImagingColor
      RenderingVolumeOpenGL2 RenderingFreeType InteractionStyle IOImage)
  endif()
endmacro()

# DCMTK's imported targets, under one name.
add_library(zx_dcmtk INTERFACE)
target_link_libraries(zx_dcmtk INTERFACE
  DCMTK::dcmnet DCMTK::dcmqrdb DCMTK::dcmjpeg DCMTK::dcmjpls DCMTK::dcmimage DCMTK::dcmimgle
  DCMTK::i2d DCMTK::dcmdata DCMTK::oflog DCMTK::ofstd)
