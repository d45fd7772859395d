# The program itself, on top of every library. Included by the top
# CMakeLists after all folders. ORV_EXECUTABLE_LIBS is what app/main.cpp
# links; the start-up tests build the same file into a child of their own.
set(ORV_EXECUTABLE_LIBS orv_mainwindow orv_app orv_common orv_widgets orv_sourcemeter orv_eqe orv_smu orv_resources
  Qt6::Widgets)

add_executable(orvanta ${PROJECT_SOURCE_DIR}/app/main.cpp)
target_link_libraries(orvanta PRIVATE ${ORV_EXECUTABLE_LIBS})
# The program finds its data files and the simulated driver library beside it.
add_dependencies(orvanta orv_config_files)
add_dependencies(orvanta ${ORV_SIM_LIBRARIES})
