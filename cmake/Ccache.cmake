# Compiles through ccache when it is installed. The cache is keyed relative to
# ROOT and without the build folder, so a fresh clone in another folder (CI, a
# second work tree) reuses what an earlier build compiled.
#   velmora_use_ccache(ROOT)
function(velmora_use_ccache root)
  if(CMAKE_CXX_COMPILER_LAUNCHER OR CMAKE_C_COMPILER_LAUNCHER)
    return()
  endif()
  find_program(VELMORA_CCACHE ccache)
  if(NOT VELMORA_CCACHE)
    return()
  endif()
  set(launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${root} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      ${VELMORA_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher} PARENT_SCOPE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher} PARENT_SCOPE)
endfunction()
