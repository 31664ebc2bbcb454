# What `cmake --install` puts down for a host: the shared library, the host
# headers under include/qzvorn/ (a host puts <prefix>/include on its include
# path, as pkg-config's Cflags and the CMake package do, and writes
# #include <qzvorn/shell/IDPShell.h>), a CMake package giving qzvorn::qzvorn
# and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# shell/IDPShell.h and everything it includes, transitively. Nothing here may
# depend on a library-only definition; tests/install builds a host from the
# installed copies alone, so a header missing from this list fails there.
set(QZ_HOST_HEADERS
  shell/IDPShell.h
  common/IDPFilter.h
  common/FrameInfo.h
  common/KeyFrameParam.h
  common/MotionBlockRecord.h
  common/VideoFrame.h
  pipeline/OverlayRecords.h
  platform/Sync.h
  platform/System.h)
set(QZ_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qzvorn)
set(QZ_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qzvorn)

# In the tree the headers include each other from the source root
# ("common/VideoFrame.h"); the installed copies name each other as
# <qzvorn/common/VideoFrame.h>, so that they resolve from <prefix>/include
# alone. The copies are made at configure time (again whenever one of the
# headers changes) under build/include/qzvorn/.
set(QZ_HOST_HEADER_DIR ${CMAKE_BINARY_DIR}/include/qzvorn)
foreach(header ${QZ_HOST_HEADERS})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${header})
  file(READ ${CMAKE_SOURCE_DIR}/${header} text)
  string(REGEX MATCHALL "#include \"[^\"]*\"" quoted "${text}")
  foreach(include ${quoted})
    string(REGEX REPLACE "#include \"([^\"]*)\"" "\\1" path "${include}")
    if(NOT path IN_LIST QZ_HOST_HEADERS)
      message(FATAL_ERROR "${header} includes ${path}, which is not installed (QZ_HOST_HEADERS)")
    endif()
    string(REPLACE "${include}" "#include <qzvorn/${path}>" text "${text}")
  endforeach()
  set(old "")
  if(EXISTS ${QZ_HOST_HEADER_DIR}/${header})
    file(READ ${QZ_HOST_HEADER_DIR}/${header} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${QZ_HOST_HEADER_DIR}/${header} "${text}")
  endif()
  get_filename_component(dir ${header} DIRECTORY)
  install(FILES ${QZ_HOST_HEADER_DIR}/${header} DESTINATION ${QZ_INSTALL_INCLUDEDIR}/${dir})
endforeach()

target_include_directories(qzvorn INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The headers use inline variables and the standard mutexes.
target_compile_features(qzvorn INTERFACE cxx_std_17)
target_link_libraries(qzvorn INTERFACE Threads::Threads)

install(TARGETS qzvorn EXPORT qzvornTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT qzvornTargets NAMESPACE qzvorn:: DESTINATION ${QZ_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/qzvornConfig.cmake.in
  ${CMAKE_BINARY_DIR}/qzvornConfig.cmake
  INSTALL_DESTINATION ${QZ_INSTALL_CMAKEDIR})
# The interface is the order of the shell's virtual operations, which only
# grows within a major version.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/qzvornConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/qzvornConfig.cmake ${CMAKE_BINARY_DIR}/qzvornConfigVersion.cmake
  DESTINATION ${QZ_INSTALL_CMAKEDIR})

# The pkg-config file names the prefix given at install time
# (`cmake --install --prefix`), not only the one configured, so it is
# written by the install step itself.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QZ_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  set(QZ_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QZ_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(QZ_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
set(QZ_PC_PREFIX "@QZ_PC_PREFIX@")
configure_file(${CMAKE_SOURCE_DIR}/cmake/qzvorn.pc.in ${CMAKE_BINARY_DIR}/qzvorn.pc.in @ONLY)
install(CODE "
  set(QZ_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_BINARY_DIR}/qzvorn.pc.in\" \"${CMAKE_BINARY_DIR}/qzvorn.pc\" @ONLY)")
install(FILES ${CMAKE_BINARY_DIR}/qzvorn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
