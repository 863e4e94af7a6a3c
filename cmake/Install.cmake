# Installed layout, and its CPack archive (tar.gz on Linux, zip on Windows).
#
# Linux:   <prefix>/lib/gentlproducer/   VD2GenTL.cti, and beside it the
#          simulated capture SDK with a note that says it is the simulator.
# Windows: <prefix>/VD2GenTL/   VD2GenTL.cti alone, to go next to the maker's SDK;
#          <prefix>/simulator/  its own copy of the producer, the simulated SDK
#          and the example consumer, so that the simulator is never loaded
#          beside the real SDK by accident.
# Consumers find a producer through the folders in GENICAM_GENTL64_PATH.
if(NOT TARGET VD2GenTL OR NOT TARGET capture_sdk)
  return()
endif()

set(_note ${PROJECT_SOURCE_DIR}/src/capture_sdk/SIMULATOR.txt)
if(WIN32)
  set(VD_INSTALL_PRODUCER_DIR VD2GenTL)
  set(VD_INSTALL_SIMULATOR_DIR simulator)
  install(FILES $<TARGET_FILE:VD2GenTL> DESTINATION ${VD_INSTALL_PRODUCER_DIR} COMPONENT producer)
  install(FILES $<TARGET_FILE:VD2GenTL> $<TARGET_FILE:capture_sdk>
          DESTINATION ${VD_INSTALL_SIMULATOR_DIR} COMPONENT simulator)
  if(TARGET gentl_example)
    install(PROGRAMS $<TARGET_FILE:gentl_example> DESTINATION ${VD_INSTALL_SIMULATOR_DIR} COMPONENT simulator)
  endif()
  set(_hint "\${CMAKE_INSTALL_PREFIX}/${VD_INSTALL_PRODUCER_DIR} (the simulator: \${CMAKE_INSTALL_PREFIX}/${VD_INSTALL_SIMULATOR_DIR})")
else()
  set(VD_INSTALL_PRODUCER_DIR lib/gentlproducer)
  set(VD_INSTALL_SIMULATOR_DIR lib/gentlproducer)
  install(FILES $<TARGET_FILE:VD2GenTL> DESTINATION ${VD_INSTALL_PRODUCER_DIR} COMPONENT producer)
  install(FILES $<TARGET_FILE:capture_sdk> DESTINATION ${VD_INSTALL_SIMULATOR_DIR} COMPONENT simulator)
  set(_hint "\${CMAKE_INSTALL_PREFIX}/${VD_INSTALL_PRODUCER_DIR}")
endif()
install(FILES ${_note} DESTINATION ${VD_INSTALL_SIMULATOR_DIR} RENAME KSV_VXGRB12_x64.dll.SIMULATOR.txt
        COMPONENT simulator)
install(CODE "message(STATUS \"Consumers find the producer with GENICAM_GENTL64_PATH=${_hint}\")"
        COMPONENT producer)

set(CPACK_PACKAGE_NAME VD2GenTL)
set(CPACK_PACKAGE_VENDOR Kestrovia)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "GenICam GenTL producer for the Kestrovia capture SDK")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME VD2GenTL-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
include(CPack)
