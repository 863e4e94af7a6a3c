# Run by ctest as `cmake -P`: copies the build files and the sources, adds
# one forbidden include at a time to the copy and configures it. Each
# configuration must fail with exactly one breach, naming the file, the
# include and the rule.
#
# -DSOURCE_DIR=<checkout> -DWORK_DIR=<scratch folder> -DGENERATOR=<cmake generator>
# [-DMAKE_PROGRAM=<path>]
foreach(_var SOURCE_DIR WORK_DIR GENERATOR)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "${_var} is not set")
  endif()
endforeach()

set(_tree ${WORK_DIR}/tree)
set(_build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${_tree})
file(COPY ${SOURCE_DIR}/CMakeLists.txt ${SOURCE_DIR}/cmake ${SOURCE_DIR}/lib ${SOURCE_DIR}/src DESTINATION ${_tree})

# File of the copy, the line added to it, and the rule the failure must name.
set(_cases
  "src/vd2gentl/System.cpp" "#include \"LibraryCore.hpp\""
  "the camera backend may not include the C exports"
  "src/vd2gentl/Device.hpp" "#include \"ExportFrame.hpp\""
  "the camera backend may not include the C exports"
  "lib/gentl_base/src/gentl_producer/PortImpl.cpp" "#include \"ExportFrame.hpp\""
  "the module framework may not include the C exports"
  "lib/gentl_base/src/gentl_producer/DeviceImpl.hpp" "#include \"System.hpp\""
  "the module framework may not include the camera backend"
  "lib/gentl_base/src/gentl_producer/EventImpl.cpp" "#include \"vidorra/vidorra.hpp\""
  "the module framework may not include the SDK's headers"
  "lib/gentl_base/src/gentl_producer/RegisterMap.cpp" "#include \"PortImpl.hpp\""
  "the description builder and GenApi model may not include the module framework"
  "lib/gentl_base/src/gentl_producer/Error.cpp" "#include \"ModuleInterfaces.hpp\""
  "the foundation may not include the module framework"
  "lib/gentl_base/src/gentl_producer/HandleMap.hpp" "#include <GenApiInterfaceBuilder.hpp>"
  "the foundation may not include the description builder and GenApi model"
  "lib/gentl_base/src/platform/platform_common.cpp" "#include \"Logger.hpp\""
  "the platform layer may not include the foundation"
  "lib/gentl_base/include/gentl_base/lock_order.hpp" "  #  include \"platform.hpp\""
  "the public headers of gentl_base may not include the platform layer"
  "lib/gentl_base/src/gentl_producer/GenTL_Core.cpp" "#include \"SystemFactory.hpp\""
  "the C exports may not include the camera backend"
  "src/capture_sdk/src/sim_core.cpp" "#include \"gentl_base/lock_order.hpp\""
  "the simulated SDK may not include the public headers of gentl_base"
  "src/capture_sdk/src/sim.hpp" "#include \"platform.hpp\""
  "the simulated SDK may not include the platform layer")

set(_failures)
while(_cases)
  list(POP_FRONT _cases _file _line _rule)
  file(READ ${SOURCE_DIR}/${_file} _original)
  file(WRITE ${_tree}/${_file} "${_original}${_line}\n")
  set(_make_program)
  if(MAKE_PROGRAM)
    set(_make_program -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${_tree} -B ${_build} -G ${GENERATOR} ${_make_program}
                  RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  file(WRITE ${_tree}/${_file} "${_original}")
  # CMake wraps the message's first paragraph: compare with single spaces.
  string(REGEX REPLACE "[ \t\r\n]+" " " _text "${_err}")
  string(STRIP "${_line}" _include)
  string(REGEX REPLACE "^# *include *" "#include " _include "${_include}")
  set(_expected "${_file}: ${_include} (")
  string(FIND "${_text}" "1 include(s) break the order of the layers" _count_at)
  string(FIND "${_text}" "${_expected}" _file_at)
  string(FIND "${_text}" "${_rule}" _rule_at)
  if(_result EQUAL 0)
    list(APPEND _failures "${_file} with ${_line}: the configuration succeeded")
  elseif(_count_at EQUAL -1 OR _file_at EQUAL -1 OR _rule_at EQUAL -1)
    list(APPEND _failures "${_file} with ${_line}: expected one breach \"${_expected}...${_rule}\", got:\n${_err}")
  else()
    message(STATUS "${_file} with ${_line}: configuration stopped (${_rule})")
  endif()
endwhile()

if(_failures)
  list(JOIN _failures "\n" _text)
  message(FATAL_ERROR "${_text}")
endif()
