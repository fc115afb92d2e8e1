# The Qt window, its tests, the encoder beside the programs and the desktop files.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
qt_standard_project_setup()
include(GNUInstallDirs)

# The window code as a library, so the window tests link exactly what runs.
add_library(velmora_ui STATIC
  app/main_window.cpp app/about_window.cpp app/window_services.cpp app/command_worker.cpp app/preview_loader.cpp app/size_preview.cpp app/status_line.cpp app/window_texts.cpp app/icon_options_menu.cpp app/batch_outputs.cpp app/batch_window.cpp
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
  # The program icon is made from the logo by the command line, as a user would
  # make one; the build runs velmora-cli.exe under the emulator (Wine).
  set(icon ${CMAKE_BINARY_DIR}/generated/velmora.ico)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:velmora-cli> ico
      --sizes 16,24,32,48,64,256 ${CMAKE_SOURCE_DIR}/app/resources/logo.png -o ${icon}
    DEPENDS velmora-cli ${CMAKE_SOURCE_DIR}/app/resources/logo.png
    COMMENT "Making the program icon with velmora-cli.exe" VERBATIM)
  add_custom_target(velmora_icon DEPENDS ${icon})
  set(manifest ${CMAKE_SOURCE_DIR}/app/resources/velmora.manifest)
  set(VELMORA_ICON_RESOURCE "IDI_ICON1 ICON \"${icon}\"")
  # 1 24: the manifest Windows reads at process start (per-monitor DPI, common controls 6).
  set(VELMORA_MANIFEST_RESOURCE "1 24 \"${manifest}\"")
  set(resource ${CMAKE_BINARY_DIR}/generated/velmora.rc)
  configure_file(app/resources/velmora.rc.in ${resource} @ONLY)
  set_source_files_properties(${resource} PROPERTIES OBJECT_DEPENDS "${icon};${manifest}")
  target_sources(velmora PRIVATE ${resource})
  add_dependencies(velmora velmora_icon)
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
    if(TARGET velmora_version_resource)
      # The About window reads the running program's own version record.
      target_sources(${name} PRIVATE $<TARGET_OBJECTS:velmora_version_resource>)
    endif()
    target_link_libraries(${name} PRIVATE velmora_ui GTest::gtest)
    target_compile_definitions(${name} PRIVATE
      VELMORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      VELMORA_CLI="$<TARGET_FILE:velmora-cli>"
      VELMORA_WINDOW="$<TARGET_FILE:velmora>"
      VELMORA_FAKE_ENCODER="$<TARGET_FILE:fake_encoder>")
    # fake_encoder: the stand-in cwebp of tests/, defined after this file.
    add_dependencies(${name} velmora fake_encoder)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    if(TARGET velmora_encoder)
      add_dependencies(${name} velmora_encoder)
    endif()
    if(CMAKE_CROSSCOMPILING)
      # One run per program under the emulator, as for the core's tests; the
      # test main picks the offscreen platform itself.
      add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
      set_tests_properties(${name} PROPERTIES TIMEOUT 900)
    else()
      gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 300 ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    endif()
  endforeach()
endif()

# Nothing below this point uses Qt.
set(CMAKE_AUTOMOC OFF)
set(CMAKE_AUTOUIC OFF)
