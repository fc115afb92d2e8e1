# The SVG renderer closes itself in with a seccomp filter (libseccomp) and
# Landlock; without libseccomp it runs with Landlock alone.
include_guard(GLOBAL)
find_path(SECCOMP_INCLUDE_DIR seccomp.h)
find_library(SECCOMP_LIBRARY seccomp)

function(velmora_link_seccomp target)
  if(SECCOMP_INCLUDE_DIR AND SECCOMP_LIBRARY)
    target_include_directories(${target} SYSTEM PRIVATE ${SECCOMP_INCLUDE_DIR})
    target_link_libraries(${target} PRIVATE ${SECCOMP_LIBRARY})
    target_compile_definitions(${target} PRIVATE VELMORA_HAVE_SECCOMP)
  endif()
endfunction()
