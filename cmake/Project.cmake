# Shared build settings and helpers.
find_package(Threads REQUIRED)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsDependencies.cmake)
else()
  find_package(fmt REQUIRED)
  find_package(pugixml REQUIRED)
  find_library(VD_PUGIXML_STATIC NAMES libpugixml.a REQUIRED)
endif()

# Warnings for our own targets; scripts/test.sh makes them errors, so that a
# clean build stays free of them.
option(VD_WARNINGS_AS_ERRORS "Compiler warnings of our own targets are errors" OFF)
add_library(vd_warnings INTERFACE)
target_compile_options(vd_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
  -Wshadow -Wmissing-declarations -Wduplicated-cond -Wlogical-op -Wimplicit-fallthrough
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual -Wsuggest-override>
  $<$<BOOL:${VD_WARNINGS_AS_ERRORS}>:-Werror>)

# pugixml from its static archive.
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

# Folder with the GenApi schema and other reference material: by default the
# first "shared" folder beside the checkout or beside one of its parents (a
# worktree sits one level deeper than the main checkout).
set(_vd_shared_default "")
foreach(_up .. ../..)
  get_filename_component(_candidate ${CMAKE_SOURCE_DIR}/${_up}/shared ABSOLUTE)
  list(APPEND _vd_shared_searched ${_candidate})
  if(NOT _vd_shared_default AND EXISTS ${_candidate}/genapi/GenApiSchema_Version_1_1.xsd)
    set(_vd_shared_default ${_candidate})
  endif()
endforeach()
set(VD_SHARED_DIR "${_vd_shared_default}" CACHE PATH "Folder with genapi/GenApiSchema_Version_1_1.xsd")
if(NOT EXISTS "${VD_SHARED_DIR}/genapi/GenApiSchema_Version_1_1.xsd" AND _vd_shared_default)
  message(STATUS "VD_SHARED_DIR=${VD_SHARED_DIR} holds no GenApi schema: using ${_vd_shared_default}")
  set_property(CACHE VD_SHARED_DIR PROPERTY VALUE ${_vd_shared_default})
elseif(NOT EXISTS "${VD_SHARED_DIR}/genapi/GenApiSchema_Version_1_1.xsd")
  list(JOIN _vd_shared_searched ", " _searched)
  message(WARNING "GenApi schema not found (looked in ${_searched}): set VD_SHARED_DIR to the folder "
                  "that holds genapi/GenApiSchema_Version_1_1.xsd. The schema checks fail under CI=true.")
endif()

# vd_platform_sources(<var> [POSIX <file> ...] [WIN32 <file> ...])
# Sets <var> to the files of the platform being built; the other platform's
# files go to VD_OTHER_PLATFORM_SOURCES, so the check that every source is
# built knows them.
function(vd_platform_sources var)
  cmake_parse_arguments(A "" "" "POSIX;WIN32" ${ARGN})
  if(WIN32)
    set(${var} ${A_WIN32} PARENT_SCOPE)
    set(_other ${A_POSIX})
  else()
    set(${var} ${A_POSIX} PARENT_SCOPE)
    set(_other ${A_WIN32})
  endif()
  if(_other)
    set_property(DIRECTORY APPEND PROPERTY VD_OTHER_PLATFORM_SOURCES ${_other})
  endif()
endfunction()

# vd_add_gtest(<name> SOURCES ... [LIBS ...] [CONCURRENCY] [TIMEOUT s]
#              [LINUX_ONLY <Suite.Case> ...])
# One GoogleTest executable, one ctest entry. CONCURRENCY tests also run in
# the ThreadSanitizer build (label "concurrency", target concurrency_tests).
# LINUX_ONLY cases need Linux tools (xmllint and the GenApi schema): the
# Windows build runs the program without them, and gives it no schema.
function(vd_add_gtest name)
  cmake_parse_arguments(A "CONCURRENCY" "TIMEOUT" "SOURCES;LIBS;LINUX_ONLY" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} vd_test_support GTest::gtest GTest::gmock GTest::gtest_main vd_warnings
                                        Threads::Threads ${CMAKE_DL_LIBS})
  if(WIN32)
    target_link_libraries(${name} PRIVATE vd_test_crash_report)
  endif()
  set(_args)
  set(_environment "VD_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(WIN32)
    if(A_LINUX_ONLY)
      list(JOIN A_LINUX_ONLY ":" _cases)
      set(_args "--gtest_filter=-${_cases}")
    endif()
  else()
    list(APPEND _environment "VD_SHARED_DIR=${VD_SHARED_DIR}")
  endif()
  add_test(NAME ${name} COMMAND ${name} ${_args})
  set(_labels unit)
  if(A_CONCURRENCY)
    set(_labels concurrency)
    set_property(GLOBAL APPEND PROPERTY VD_CONCURRENCY_TESTS ${name})
  endif()
  # A net for hangs, wide over what a loaded machine needs.
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 1200)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${_labels}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${_environment}")
  vd_test_needs_wine(${name})
endfunction()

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
  # The export list is shared with the tests.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench ${PROJECT_SOURCE_DIR}/tests/support)
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark benchmark::benchmark_main vd_warnings Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

# Every C and C++ source under `folders` must belong to a target, and every
# folder with a CMakeLists.txt must be added: sources are listed by hand, so
# a file that was forgotten stops the configuration instead of going
# unbuilt. Sources of another platform are listed in the directory property
# VD_OTHER_PLATFORM_SOURCES of their folder, sources that this configuration
# leaves out on purpose in VD_UNBUILT_SOURCES.
function(vd_check_everything_is_built)
  set(_listed)
  set(_added)
  set(_dirs ${CMAKE_SOURCE_DIR})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    list(APPEND _added ${_dir})
    get_property(_subdirs DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_subdirs})
    get_property(_other DIRECTORY ${_dir} PROPERTY VD_OTHER_PLATFORM_SOURCES)
    get_property(_unbuilt DIRECTORY ${_dir} PROPERTY VD_UNBUILT_SOURCES)
    list(APPEND _other ${_unbuilt})
    foreach(_source IN LISTS _other)
      get_filename_component(_source ${_source} ABSOLUTE BASE_DIR ${_dir})
      list(APPEND _listed ${_source})
    endforeach()
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target IN LISTS _targets)
      get_target_property(_sources ${_target} SOURCES)
      get_target_property(_source_dir ${_target} SOURCE_DIR)
      foreach(_source IN LISTS _sources)
        get_filename_component(_source ${_source} ABSOLUTE BASE_DIR ${_source_dir})
        list(APPEND _listed ${_source})
      endforeach()
    endforeach()
  endwhile()

  set(_missing)
  foreach(_folder ${ARGN})
    file(GLOB_RECURSE _files ${CMAKE_SOURCE_DIR}/${_folder}/*.cpp ${CMAKE_SOURCE_DIR}/${_folder}/*.c
                             ${CMAKE_SOURCE_DIR}/${_folder}/CMakeLists.txt)
    foreach(_file IN LISTS _files)
      get_filename_component(_name ${_file} NAME)
      get_filename_component(_parent ${_file} DIRECTORY)
      if(_name STREQUAL "CMakeLists.txt")
        if(NOT _parent IN_LIST _added)
          file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_parent})
          list(APPEND _missing "  folder ${_rel}: add it with add_subdirectory in its parent's CMakeLists.txt")
        endif()
      elseif(NOT _file IN_LIST _listed)
        file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_file})
        list(APPEND _missing "  ${_rel}: list it in the SOURCES of its target")
      endif()
    endforeach()
  endforeach()
  if(_missing)
    list(JOIN _missing "\n" _text)
    message(FATAL_ERROR "Sources and folders that no target builds:\n${_text}\n")
  endif()
endfunction()

# Under Wine every test runs through the emulator (CMAKE_CROSSCOMPILING_EMULATOR).
# Two fixtures frame the run: the first makes the build's Wine prefix and
# starts its server, the last stops that server. vd_add_gtest puts its tests
# between them; other tests call vd_test_needs_wine.
set(VD_UNDER_WINE OFF)
if(WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(VD_UNDER_WINE ON)
endif()

# vd_runtime_path(<var> <target>): the target's file as the built programs
# see it, for paths compiled into tests. Under Wine drive Z: is the host's
# root folder.
function(vd_runtime_path var target)
  if(VD_UNDER_WINE)
    set(${var} "Z:$<TARGET_FILE:${target}>" PARENT_SCOPE)
  else()
    set(${var} "$<TARGET_FILE:${target}>" PARENT_SCOPE)
  endif()
endfunction()

function(vd_test_needs_wine name)
  if(VD_UNDER_WINE)
    set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED wine)
  endif()
endfunction()

function(vd_finish_wine_tests)
  if(NOT VD_UNDER_WINE)
    return()
  endif()
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 _wine_run)
  set(_prefix ${CMAKE_BINARY_DIR}/wineprefix)
  add_test(NAME wine_start COMMAND ${_wine_run} ${_prefix} --start)
  add_test(NAME wine_stop COMMAND ${_wine_run} ${_prefix} --stop)
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine LABELS "unit;concurrency" TIMEOUT 1200)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine LABELS "unit;concurrency" TIMEOUT 600)
endfunction()
