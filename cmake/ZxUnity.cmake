# Unity builds for the test trees: the C++ sources of each library and test executable are
# compiled in batches of ZX_UNITY_BATCH files, one generated file per batch.
#
# CMake's own unity files include the sources by absolute path, so a checkout at another
# path never hits the compiler cache. These include them relative to the generated file,
# which keeps the files and the compile lines the same in every checkout.
#
# A source stays out of its batch when it has its own compile definitions, options or
# include folders, or SKIP_UNITY_BUILD_INCLUSION, or is listed in ZX_UNITY_SKIP (files whose
# file-local names clash with those of their neighbours; an entry ending in / names a folder
# whose sources all clash, such as one file-local type record per widget).
set(ZX_UNITY_SKIP
  application/dicomDBSave.cpp
  application/dicomDBThread.cpp
  desktop/qPane/qPane/CRenderEngine.cpp
  desktop/qPane/qPane/myvtkCocoaRenderWindow.cpp
  engine/2d/FontFNT.cpp
  engine/2d/GridBase.cpp
  engine/2d/ParticleSystemQuad.cpp
  engine/2d/SpriteFrame.cpp
  engine/2d/SpriteFrameCache.cpp
  engine/2d/TiledGrid3D.cpp
  engine/actions/ActionComposite.cpp
  engine/actions/ActionEase.cpp
  engine/actions/ActionTransform.cpp
  engine/actions/TransitionTiles.cpp
  engine/actions/TransitionZoom.cpp
  engine/base/PointerArray.cpp
  engine/editor-support/
  engine/platform/FontFallback.cpp
  engine/platform/ImageSave.cpp
  engine/platform/Pvrtc.cpp
  engine/platform/S3tc.cpp
  engine/renderer/Renderer.cpp
  engine/renderer/RendererLink.cpp
  engine/renderer/TextureAtlas.cpp
  engine/ui/
  public/dcmtk/app/kakadu/kduDecompress.cpp
  public/imageSDK/viewer/rzActorImage.cpp
  public/imageSDK/viewer/rzActorROI.cpp
  public/imageSDK/viewer/rzActorROIBase.cpp
  public/imageSDK/viewer/rzActorROIShapes.cpp
  public/imageSDK/viewer/rzNodeImage.cpp
  public/imageSDK/viewer/rzActorCrossLine.cpp
  public/imageSDK/viewer/rzActorVR.cpp
  public/imageSDK/viewer/rzViewerMulti.cpp
  public/imageSDK/viewer/rzViewerMultiCommand.cpp
  public/imageSDK/viewer/rzViewerVR.cpp
  public/imageSDK/viewer/winManager.cpp
  public/kyui/KyZipMain.cpp
  public/kyui/httpd/
  public/kyui/openssl/KyEncMain.cpp
  tests/desktop/qPane/segment/
  tests/desktop/qPane/qPane/numerics/mvPose_test.cpp
  tests/desktop/qPane/qPane/numerics/rotationAngles_test.cpp
  tests/engine/2d/DrawGlFixture.cpp
  tests/engine/2d/Label_test.cpp
  tests/engine/2d/SpritesGl_test.cpp
  tests/engine/2d/TMXTiledMap_test.cpp
  tests/engine/editor-support/
  tests/public/kyui/httpd/
  tests/engine/extensions/Manifest_test.cpp
  tests/engine/math/BonePose_test.cpp
  tests/engine/math/Mat4_test.cpp
  tests/engine/math/Quaternion_test.cpp
  tests/engine/math/Vec_test.cpp
  tests/engine/platform/ImageCompressed_test.cpp
  tests/engine/renderer/GLProgram_test.cpp
  tests/engine/ui/ClippingGl_test.cpp
  tests/engine/ui/EditBoxText_test.cpp
  tests/public/dcmtk/app/dcmConvertorImage_test.cpp
  tests/public/kyui/UIHttpPhisical_test.cpp
)

# zx_unity_register(TARGET): called by zx_library and zx_test.
function(zx_unity_register target)
  set_property(GLOBAL APPEND PROPERTY ZX_UNITY_TARGETS ${target})
endfunction()

function(_zx_unity_eligible out target src)
  set(${out} FALSE PARENT_SCOPE)
  if(NOT src MATCHES "\\.(cpp|cc|cxx)$")
    return()
  endif()
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
  if(rel IN_LIST ZX_UNITY_SKIP)
    return()
  endif()
  foreach(skip IN LISTS ZX_UNITY_SKIP)
    string(FIND "${rel}" "${skip}" at)
    if(skip MATCHES "/$" AND at EQUAL 0)
      return()
    endif()
  endforeach()
  foreach(prop IN ITEMS SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY GENERATED
                        COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
    get_source_file_property(value ${src} TARGET_DIRECTORY ${target} ${prop})
    if(value)
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

# zx_unity_apply(): after every folder has added its sources, replaces each registered
# target's eligible sources by its batch files.
function(zx_unity_apply)
  get_property(targets GLOBAL PROPERTY ZX_UNITY_TARGETS)
  # A definition naming a path of this checkout changes every compile line of its target,
  # so no other checkout could reuse the target's objects from the compiler cache.
  foreach(target IN LISTS targets)
    get_target_property(defs ${target} COMPILE_DEFINITIONS)
    if(NOT defs)
      continue()
    endif()
    foreach(path IN ITEMS "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}" "$<TARGET_FILE")
      string(FIND "${defs}" "${path}" at)
      if(at GREATER -1)
        message(WARNING "${target}: a compile definition names a path of this checkout; "
                        "set it on the source that uses it (set_property(SOURCE ...)).")
        break()
      endif()
    endforeach()
  endforeach()
  if(NOT ZX_UNITY)
    return()
  endif()
  set(unity_dir ${CMAKE_BINARY_DIR}/zx_unity)
  set(written "")
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(target_dir ${target} SOURCE_DIR)
    set(kept "")
    set(batched "")
    foreach(src IN LISTS sources)
      if(src MATCHES "\\$<")
        list(APPEND kept ${src})
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${target_dir} NORMALIZE OUTPUT_VARIABLE abs)
      _zx_unity_eligible(ok ${target} ${abs})
      if(ok)
        list(APPEND batched ${abs})
      else()
        list(APPEND kept ${abs})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES batched)
    list(LENGTH batched count)
    if(count LESS 2)
      continue()
    endif()
    set(index 0)
    set(in_batch 0)
    set(text "")
    set(batch_files "")
    foreach(src IN LISTS batched)
      file(RELATIVE_PATH rel ${unity_dir} ${src})
      string(APPEND text "#include \"${rel}\"\n")
      math(EXPR in_batch "${in_batch} + 1")
      if(in_batch EQUAL ZX_UNITY_BATCH)
        list(APPEND batch_files ${unity_dir}/${target}_${index}.cpp)
        _zx_unity_write(${unity_dir}/${target}_${index}.cpp "${text}")
        math(EXPR index "${index} + 1")
        set(in_batch 0)
        set(text "")
      endif()
    endforeach()
    if(in_batch GREATER 0)
      list(APPEND batch_files ${unity_dir}/${target}_${index}.cpp)
      _zx_unity_write(${unity_dir}/${target}_${index}.cpp "${text}")
    endif()
    list(APPEND written ${batch_files})
    set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batch_files})
  endforeach()
  # Batches of targets or files that left the tree.
  file(GLOB stale ${unity_dir}/*.cpp)
  foreach(old IN LISTS stale)
    if(NOT old IN_LIST written)
      file(REMOVE ${old})
    endif()
  endforeach()
endfunction()

# Rewrites a batch file only when its text changes, so a new configure rebuilds nothing.
function(_zx_unity_write path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()
