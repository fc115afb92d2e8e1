# The Qt window, its tests, the encoder beside the programs and the desktop files.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
qt_standard_project_setup()
include(GNUInstallDirs)

# The window code as a library, so the window tests link exactly what runs.
add_library(velmora_ui STATIC
  app/main_window.cpp app/about_window.cpp app/window_services.cpp app/busy_progress.cpp
  app/window_arguments.cpp)
target_link_libraries(velmora_ui PUBLIC velmora_commands Qt6::Widgets)
if(WIN32)
  target_link_libraries(velmora_ui PUBLIC version)  # GetFileVersionInfoW and friends
endif()
qt_add_resources(velmora_ui velmora_resources
  PREFIX /velmora
  BASE app/resources
  FILES app/resources/logo.png app/resources/velmora.png)

qt_add_executable(velmora app/main.cpp)
target_link_libraries(velmora PRIVATE velmora_ui)
if(WIN32)
  # The version record GetFileVersionText reads, and the icon once it is made.
  set(VELMORA_ICON_RESOURCE "")
  if(EXISTS ${CMAKE_SOURCE_DIR}/app/resources/velmora.ico)
    set(VELMORA_ICON_RESOURCE "IDI_ICON1 ICON \"${CMAKE_SOURCE_DIR}/app/resources/velmora.ico\"")
  endif()
  configure_file(app/resources/velmora.rc.in ${CMAKE_BINARY_DIR}/generated/velmora.rc @ONLY)
  target_sources(velmora PRIVATE ${CMAKE_BINARY_DIR}/generated/velmora.rc)
  set_target_properties(velmora PROPERTIES WIN32_EXECUTABLE ON)
endif()
install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

include(${CMAKE_SOURCE_DIR}/cmake/Encoder.cmake)

# Desktop integration.
if(UNIX AND NOT APPLE)
  configure_file(app/resources/io.github.velmora.Velmora.metainfo.xml
    ${CMAKE_BINARY_DIR}/generated/io.github.velmora.Velmora.metainfo.xml @ONLY)
  install(FILES app/resources/velmora.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_BINARY_DIR}/generated/io.github.velmora.Velmora.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES app/resources/velmora.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
endif()

if(UNIX AND NOT APPLE)
  include(${CMAKE_SOURCE_DIR}/packaging/Package.cmake)
endif()

# Window tests run without a display.
if(VELMORA_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB WINDOW_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/test_window_*.cpp)
  foreach(source IN LISTS WINDOW_TEST_SOURCES)
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source} tests/test_support.cpp tests/window_test_main.cpp)
    target_link_libraries(${name} PRIVATE velmora_ui GTest::gtest)
    target_compile_definitions(${name} PRIVATE
      VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      VELMORA_CLI="$<TARGET_FILE:velmora-cli>"
      VELMORA_WINDOW="$<TARGET_FILE:velmora>")
    add_dependencies(${name} velmora)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(TARGET velmora_encoder)
      add_dependencies(${name} velmora_encoder)
    endif()
    gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
  endforeach()
endif()

# Nothing below this point uses Qt.
set(CMAKE_AUTOMOC OFF)
set(CMAKE_AUTOUIC OFF)
