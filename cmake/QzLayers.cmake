# One static library per source folder, linked in layer order:
#   platform <- common <- stereo <- pipeline <- filters <- shell
# (the pipeline drives the stereo engines; the deinterlacer of filters/ owns
# artifact reducers of the pipeline). Sources include by paths from the
# source root ("common/VideoFrame.h"), so each library gets its own include
# root, build/layers/<folder>, holding links to its folder and the folders
# below it and nothing else: an include that runs upwards is not found and
# the build fails. Every header of a folder is also compiled once with that
# folder's include root (build/layers/<folder>_headers.cpp), so a header that
# only upper folders include is held to its own layer too. cmake/QzLayerCheck.cmake
# then fails the build on a relative include that leaves its folder
# ("../x/y.h" would reach around the include roots).
set(QZ_LAYERS platform common stereo pipeline filters shell)
set(QZ_LAYER_BELOW_common platform)
set(QZ_LAYER_BELOW_stereo common)
set(QZ_LAYER_BELOW_pipeline stereo)
set(QZ_LAYER_BELOW_filters pipeline)
set(QZ_LAYER_BELOW_shell filters)

set(QZ_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)
set(QZ_LIBRARY_SOURCES)
set(seen)
foreach(layer ${QZ_LAYERS})
  list(APPEND seen ${layer})
  set(root ${QZ_LAYER_ROOTS}/${layer})
  file(MAKE_DIRECTORY ${root})
  foreach(folder ${seen})
    if(NOT IS_SYMLINK ${root}/${folder})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
  endforeach()

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${layer}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${layer}/*.h)
  list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/shell/Export.cpp)
  list(APPEND QZ_LIBRARY_SOURCES ${sources})
  set(content "// Every header of ${layer}/, compiled with the include root of ${layer}/ alone.\n")
  foreach(h ${headers})
    string(APPEND content "#include \"${h}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${QZ_LAYER_ROOTS}/${layer}_headers.cpp CONTENT "${content}")

  add_library(qz_${layer} STATIC ${sources} ${QZ_LAYER_ROOTS}/${layer}_headers.cpp)
  target_include_directories(qz_${layer} PRIVATE ${root})
  target_compile_definitions(qz_${layer} PRIVATE QZ_BUILDING_LIBRARY=1)
  set_target_properties(qz_${layer} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(QZ_LAYER_BELOW_${layer})
    target_link_libraries(qz_${layer} PUBLIC qz_${QZ_LAYER_BELOW_${layer}})
  else()
    target_link_libraries(qz_${layer} PUBLIC Threads::Threads)
  endif()
endforeach()

# Every layer's objects, folders in source-path order (common, filters,
# pipeline, platform, shell, stereo), for qzvorn_core.
set(QZ_LAYER_OBJECTS)
set(sorted_layers ${QZ_LAYERS})
list(SORT sorted_layers)
foreach(layer ${sorted_layers})
  list(APPEND QZ_LAYER_OBJECTS $<TARGET_OBJECTS:qz_${layer}>)
endforeach()

# Relative includes that leave their folder, whenever a library file changes.
file(GLOB QZ_LIBRARY_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*.h ${CMAKE_SOURCE_DIR}/tools/*.cpp)
foreach(layer ${QZ_LAYERS})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${layer}/*.h ${CMAKE_SOURCE_DIR}/${layer}/*.cpp
    ${CMAKE_SOURCE_DIR}/${layer}/*.inc)
  list(APPEND QZ_LIBRARY_FILES ${files})
endforeach()
add_custom_command(OUTPUT ${QZ_LAYER_ROOTS}/layers.checked
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DSTAMP=${QZ_LAYER_ROOTS}/layers.checked
    -P ${CMAKE_SOURCE_DIR}/cmake/QzLayerCheck.cmake
  DEPENDS ${QZ_LIBRARY_FILES} ${CMAKE_SOURCE_DIR}/cmake/QzLayerCheck.cmake
  COMMENT "Checking that includes stay within their layers")
add_custom_target(qz_layer_check DEPENDS ${QZ_LAYER_ROOTS}/layers.checked)
add_dependencies(qz_platform qz_layer_check)
