# SVG documents are parsed and drawn by a helper program in a contained child
# process (codecs/svg/svg_document.cpp), looked up beside the running executable:
# a copy sits beside every built program that loads SVG and beside the installed one.
include_guard(GLOBAL)
add_executable(velmora-svg-helper ${VELMORA_SVG_HELPER_SOURCES})
target_include_directories(velmora-svg-helper PRIVATE ${CMAKE_SOURCE_DIR})
# Headers only: librsvg is opened on the first document (see codecs/svg/librsvg.cpp).
target_include_directories(velmora-svg-helper SYSTEM PRIVATE ${LIBRSVG_INCLUDE_DIRS})
target_link_libraries(velmora-svg-helper PRIVATE ${CMAKE_DL_LIBS})
target_link_options(velmora-svg-helper PRIVATE -static-libstdc++ -static-libgcc)
install(TARGETS velmora-svg-helper RUNTIME DESTINATION bin)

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
