# cmake -DBUILD_DIR=<build> -DPREFIX=<folder> -DEXPECTED=<a|b|...> -P check_install.cmake
# Installs the build into an empty folder and compares the files there with
# the expected list; the install must print the GENICAM_GENTL64_PATH hint.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()
if(NOT output MATCHES "GENICAM_GENTL64_PATH=${PREFIX}/")
  message(FATAL_ERROR "the install printed no GENICAM_GENTL64_PATH hint:\n${output}")
endif()
file(GLOB_RECURSE files RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT files)
string(REPLACE "|" ";" expected "${EXPECTED}")
list(SORT expected)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "installed: ${files}\nexpected:  ${expected}")
endif()
message(STATUS "installed as expected: ${files}")
