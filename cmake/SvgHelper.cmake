# SVG documents are parsed and drawn by a helper program in a contained child
# process (codecs/svg/svg_document.cpp), looked up beside the running executable:
# a copy sits beside every built program that loads SVG and beside the installed one.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/Seccomp.cmake)

function(velmora_svg_helper target)
  add_executable(${target} ${VELMORA_SVG_HELPER_SOURCES} ${ARGN})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  if(WIN32)
    # QtSvg draws; the Qt DLLs beside the programs serve the helper too. A
    # windowless program: no console flashes up when the window starts it.
    target_link_libraries(${target} PRIVATE Qt6::Gui Qt6::Svg)
    set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
    return()
  endif()
  # Headers only: librsvg is opened on the first document (see codecs/svg/librsvg.cpp).
  target_include_directories(${target} SYSTEM PRIVATE ${LIBRSVG_INCLUDE_DIRS})
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  velmora_link_seccomp(${target})
endfunction()

velmora_svg_helper(velmora-svg-helper)
install(TARGETS velmora-svg-helper RUNTIME DESTINATION bin)

if(VELMORA_BUILD_TESTS AND NOT WIN32)
  # The tests' renderer: after closing itself in it tries what a hijacked one would.
  velmora_svg_helper(velmora-svg-helper-probe codecs/svg/sandbox_probe.cpp)
  target_compile_definitions(velmora-svg-helper-probe PRIVATE VELMORA_SANDBOX_PROBE)
  set_target_properties(velmora-svg-helper-probe PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()

set(helper_copies)
if(VELMORA_BUILD_TESTS)
  list(APPEND helper_copies ${CMAKE_BINARY_DIR}/tests)
endif()
if(VELMORA_BUILD_BENCHMARKS)
  list(APPEND helper_copies ${CMAKE_BINARY_DIR}/bench)
endif()
foreach(folder IN LISTS helper_copies)
  add_custom_command(TARGET velmora-svg-helper POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:velmora-svg-helper> ${folder}/
    VERBATIM)
endforeach()
add_dependencies(velmora-cli velmora-svg-helper)
if(TARGET velmora)
  add_dependencies(velmora velmora-svg-helper)
endif()
