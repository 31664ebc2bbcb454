# Script behind the installed-tree tests (cmake -P), one step per MODE:
#   install    a fresh install of BUILD_DIR into PREFIX, then its layout;
#   pkgconfig  builds TinyHost.cpp with the pkg-config flags only and runs it;
#   package    builds it through find_package(qzvorn) in host/ and runs it.
# SANITIZE carries the build's sanitizers: an instrumented library needs an
# instrumented host.
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " line)
    message(FATAL_ERROR "failed (${rc}): ${line}")
  endif()
endfunction()

set(host_flags)
if(SANITIZE)
  # The library exports no type information for the UBSan vptr check.
  set(host_flags -fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all -fno-sanitize=vptr)
endif()

if(MODE STREQUAL "install")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
  foreach(f ${LIBDIR}/libqzvorn.so include/qzvorn/shell/IDPShell.h ${LIBDIR}/pkgconfig/qzvorn.pc
            ${LIBDIR}/cmake/qzvorn/qzvornConfig.cmake ${LIBDIR}/cmake/qzvorn/qzvornConfigVersion.cmake
            ${LIBDIR}/cmake/qzvorn/qzvornTargets.cmake)
    if(NOT EXISTS ${PREFIX}/${f})
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()
  # The installed headers name each other from <prefix>/include only.
  file(GLOB_RECURSE headers ${PREFIX}/include/*)
  foreach(h ${headers})
    file(STRINGS ${h} quoted REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    if(quoted)
      message(FATAL_ERROR "${h} includes by a quoted path: ${quoted}")
    endif()
  endforeach()
elseif(MODE STREQUAL "pkgconfig")
  # Only the installed pkg-config file may answer.
  set(ENV{PKG_CONFIG_LIBDIR} ${PREFIX}/${LIBDIR}/pkgconfig)
  unset(ENV{PKG_CONFIG_PATH})
  foreach(q cflags libs)
    execute_process(COMMAND ${PKG_CONFIG} --${q} qzvorn OUTPUT_VARIABLE out
      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "pkg-config --${q} qzvorn failed")
    endif()
    separate_arguments(${q} UNIX_COMMAND "${out}")
  endforeach()
  execute_process(COMMAND ${PKG_CONFIG} --variable=libdir qzvorn OUTPUT_VARIABLE libdir
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  message(STATUS "pkg-config: ${cflags} ${libs}")
  # <prefix>/include alone: include/qzvorn/ would bring the library's folder
  # names (common/, shell/, ...) onto the host's include path.
  set(dirs ${cflags})
  list(FILTER dirs INCLUDE REGEX "^-I")
  if(NOT dirs STREQUAL "-I${PREFIX}/include")
    message(FATAL_ERROR "unexpected cflags: ${cflags}")
  endif()
  file(MAKE_DIRECTORY ${WORK_DIR})
  run(${CXX} -std=c++17 -Wall -Wextra -Werror ${host_flags} ${cflags}
      ${SOURCE_DIR}/TinyHost.cpp -o ${WORK_DIR}/tiny_host ${libs} -ldl -Wl,-rpath,${libdir})
  run(${WORK_DIR}/tiny_host ${libdir})
elseif(MODE STREQUAL "package")
  file(REMOVE_RECURSE ${WORK_DIR})
  list(JOIN host_flags " " flags)
  run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/host -B ${WORK_DIR} -G Ninja
      -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_CXX_FLAGS=${flags} -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
      -DQZ_PREFIX=${PREFIX} -DQZ_EXPECTED_VERSION=${VERSION})
  run(${CMAKE_COMMAND} --build ${WORK_DIR})
  run(${WORK_DIR}/tiny_host ${PREFIX}/${LIBDIR})
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
