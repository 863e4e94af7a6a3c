# Shared build settings and helpers.
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(pugixml REQUIRED)

# Warnings for our own targets.
add_library(vd_warnings INTERFACE)
target_compile_options(vd_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# fmt and spdlog header-only, so none of their symbols leave the producer.
add_library(vd_fmt INTERFACE)
target_compile_definitions(vd_fmt INTERFACE FMT_HEADER_ONLY=1)
target_link_libraries(vd_fmt INTERFACE fmt::fmt-header-only)
add_library(vd_spdlog INTERFACE)
target_compile_definitions(vd_spdlog INTERFACE SPDLOG_FMT_EXTERNAL=1 FMT_HEADER_ONLY=1)
target_link_libraries(vd_spdlog INTERFACE vd_fmt Threads::Threads)

# pugixml from its static archive.
find_library(VD_PUGIXML_STATIC NAMES libpugixml.a REQUIRED)
add_library(vd_pugixml INTERFACE)
target_link_libraries(vd_pugixml INTERFACE ${VD_PUGIXML_STATIC})

if(VD_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VD_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VD_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VD_SANITIZE must be empty, address or thread")
endif()

macro(vd_add_subdirs_if_present)
  foreach(_d ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_d}/CMakeLists.txt)
      add_subdirectory(${_d})
    endif()
  endforeach()
endmacro()

# Adds every direct subfolder that has a CMakeLists.txt.
function(vd_add_all_subdirs)
  file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_c ${_children})
    if(IS_DIRECTORY ${_c} AND EXISTS ${_c}/CMakeLists.txt)
      add_subdirectory(${_c})
    endif()
  endforeach()
endfunction()

# vd_add_gtest(<name> SOURCES ... [LIBS ...] [CONCURRENCY] [TIMEOUT s])
# One GoogleTest executable, one ctest entry. CONCURRENCY tests also run in
# the ThreadSanitizer build (label "concurrency", target concurrency_tests).
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
function(vd_add_gtest name)
  cmake_parse_arguments(A "CONCURRENCY" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main vd_warnings Threads::Threads ${CMAKE_DL_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set(_labels unit)
  if(A_CONCURRENCY)
    set(_labels concurrency)
    set_property(GLOBAL APPEND PROPERTY VD_CONCURRENCY_TESTS ${name})
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${_labels}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "VD_SHARED_DIR=${VD_SHARED_DIR};VD_BUILD_DIR=${CMAKE_BINARY_DIR}")
endfunction()

# Folder with the GenApi schema and other reference material, beside the checkout.
get_filename_component(VD_SHARED_DIR ${CMAKE_SOURCE_DIR}/../shared ABSOLUTE)
set(VD_SHARED_DIR ${VD_SHARED_DIR} CACHE PATH "Folder with genapi/GenApiSchema_Version_1_1.xsd")

function(vd_finish_concurrency_target)
  get_property(_t GLOBAL PROPERTY VD_CONCURRENCY_TESTS)
  add_custom_target(concurrency_tests)
  if(_t)
    add_dependencies(concurrency_tests ${_t})
  endif()
endfunction()

# vd_add_benchmark(<name> SOURCES ... [LIBS ...]): a Google Benchmark program
# (not part of ctest; run by hand or by scripts/bench.sh).
function(vd_add_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main vd_warnings Threads::Threads ${CMAKE_DL_LIBS})
endfunction()
