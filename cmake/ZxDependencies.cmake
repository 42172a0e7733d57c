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
pkg_check_modules(FRIBIDI REQUIRED IMPORTED_TARGET fribidi)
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

# zx_vtk_autoinit(TARGETS ... MODULES ...): registers the VTK modules' factory overrides
# (OpenGL rendering, FreeType text, ...) in the targets, as vtk_module_autoinit does, but
# as "<module>_AUTOINIT=N(a,b)" definitions: VTK's own function names a header in this
# build folder, which would make every object of the target differ between checkouts.
function(zx_vtk_autoinit)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "TARGETS;MODULES")
  set(needed)
  foreach(module IN LISTS arg_MODULES)
    get_property(implements TARGET ${module} PROPERTY INTERFACE_vtk_module_implements)
    foreach(base IN LISTS implements)
      list(APPEND needed ${base})
      list(APPEND "impl_${base}" ${module})
    endforeach()
  endforeach()
  if(NOT needed)
    return()
  endif()
  list(REMOVE_DUPLICATES needed)
  list(SORT needed)
  set(defines)
  foreach(base IN LISTS needed)
    list(REMOVE_DUPLICATES "impl_${base}")
    list(SORT "impl_${base}")
    get_property(base_name TARGET ${base} PROPERTY INTERFACE_vtk_module_library_name)
    set(names)
    foreach(module IN LISTS "impl_${base}")
      get_property(name TARGET ${module} PROPERTY INTERFACE_vtk_module_library_name)
      list(APPEND names ${name})
    endforeach()
    list(LENGTH names count)
    string(REPLACE ";" "," names "${names}")
    list(APPEND defines "${base_name}_AUTOINIT=${count}(${names})")
  endforeach()
  foreach(target IN LISTS arg_TARGETS)
    get_property(type TARGET ${target} PROPERTY TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_definitions(${target} PRIVATE ${defines})
    endif()
  endforeach()
endfunction()
