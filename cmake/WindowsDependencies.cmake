# Dependencies of the Windows cross build, all from Debian's packages:
# fmt and spdlog as headers (libfmt-dev, libspdlog-dev), pugixml built from
# Debian's source package (scripts/build-windows.sh fetches it with
# apt-get source), GoogleTest from its sources in /usr/src/googletest.

# Only fmt/ and spdlog/ of /usr/include: the rest of that folder is glibc's.
set(_vd_deps_include ${CMAKE_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${_vd_deps_include})
foreach(_d fmt spdlog)
  if(NOT EXISTS /usr/include/${_d})
    message(FATAL_ERROR "/usr/include/${_d} is missing: install lib${_d}-dev")
  endif()
  file(CREATE_LINK /usr/include/${_d} ${_vd_deps_include}/${_d} SYMBOLIC)
endforeach()
add_library(fmt::fmt-header-only INTERFACE IMPORTED)
target_include_directories(fmt::fmt-header-only SYSTEM INTERFACE ${_vd_deps_include})
target_compile_definitions(fmt::fmt-header-only INTERFACE FMT_HEADER_ONLY=1)

set(VD_PUGIXML_SOURCE_DIR "" CACHE PATH "pugixml's source package (apt-get source pugixml)")
if(NOT EXISTS ${VD_PUGIXML_SOURCE_DIR}/src/pugixml.cpp)
  message(FATAL_ERROR "VD_PUGIXML_SOURCE_DIR must name Debian's pugixml sources "
                      "(scripts/build-windows.sh fetches them)")
endif()
add_library(vd_pugixml_static STATIC ${VD_PUGIXML_SOURCE_DIR}/src/pugixml.cpp)
target_include_directories(vd_pugixml_static SYSTEM PUBLIC ${VD_PUGIXML_SOURCE_DIR}/src)
set(VD_PUGIXML_STATIC vd_pugixml_static)

if(VD_BUILD_TESTS)
  set(VD_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian package googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VD_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# Programs and libraries import Windows system DLLs only: the C++ runtime,
# libgcc and winpthread are linked in.
# A release carries no symbol table.
add_link_options(-static $<$<CONFIG:Release>:-s>)
