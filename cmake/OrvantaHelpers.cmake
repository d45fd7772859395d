# Small helpers shared by every folder's CMakeLists.

# orv_add_library(<name> [SOURCES ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per folder. The project root is the only include root:
# every header is included as "folder/Header.h", and tests/layering checks
# which folder may include which.
# Without SOURCES every .h/.cpp/.ui/.qrc of the folder is taken.
function(orv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# orv_add_test(<name> SOURCES ... LIBS ... LABELS fast|slow|integration [TIMEOUT s] [SERIAL] [ENV ...])
# A Qt Test executable registered with CTest. Every test runs offscreen, in a
# private HOME (the test support library also sandboxes it in-process).
# Its label says what running it costs: fast (in-process, under about 5 s),
# slow (in-process, longer), integration (talks to a simulator process or a
# simulated instrument library). `ctest -L fast` is the quick set; a test
# without a label counts as slow.
function(orv_add_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE orv_testsupport Qt6::Test ${ARG_LIBS})
  # Every test finds the simulated libraries and the data files beside it.
  add_dependencies(${name} orv_config_files ${ORV_SIM_LIBRARIES})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${ORV_BIN_DIR})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_LOGGING_RULES=qt.qpa.*=false;${ARG_ENV}")
  if(ARG_SERIAL)
    set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  if(NOT ARG_LABELS)
    message(AUTHOR_WARNING "${name}: no label (fast, slow or integration); counted as slow")
    set(ARG_LABELS slow)
  endif()
  foreach(label ${ARG_LABELS})
    if(NOT label MATCHES "^(fast|slow|integration)$")
      message(FATAL_ERROR "${name}: unknown test label ${label} (fast, slow or integration)")
    endif()
  endforeach()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
endfunction()

# Copies the data files of config/ beside the executables at every build.
function(orv_copy_config_dir)
  add_custom_target(orv_config_files ALL
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_SOURCE_DIR}/config ${ORV_BIN_DIR}/config
    COMMAND ${CMAKE_COMMAND} -E copy_directory
            ${PROJECT_SOURCE_DIR}/config ${ORV_BIN_DIR}/config
    COMMENT "Copying config/ beside the executables")
endfunction()
