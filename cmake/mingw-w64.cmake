# Cross-build for 64-bit Windows with Debian's MinGW-w64 (posix-threads compilers,
# which std::thread needs). Libraries built for MinGW are looked up first in
# VELMORA_WINDOWS_PREFIX (see scripts/windows.sh), then in the MinGW sysroot.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELMORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELMORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELMORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELMORA_MINGW_TRIPLE}-windres)

set(VELMORA_WINDOWS_PREFIX "" CACHE PATH "Prefix holding the libraries built for MinGW")
# The compiler checks read this file again; without the prefix they would point
# pkg-config (whose settings below are process-wide) at the sysroot alone.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WINDOWS_PREFIX)
# Qt for Windows, when the window is built (scripts/windows-qt.sh).
set(VELMORA_WINDOWS_QT_PREFIX "" CACHE PATH "Prefix of Qt built for MinGW")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WINDOWS_QT_PREFIX)
set(CMAKE_FIND_ROOT_PATH ${VELMORA_WINDOWS_PREFIX} ${VELMORA_WINDOWS_QT_PREFIX}
    /usr/${VELMORA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives first: the executables must run without MinGW's DLLs beside them.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a .lib)
# The platform files reset the list above; FindZLIB has its own switch.
set(ZLIB_USE_STATIC_LIBS ON)

# Static runtime, so no libwinpthread-1.dll, libstdc++-6.dll or zlib1.dll is needed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# pkg-config must see only the MinGW libraries.
set(ENV{PKG_CONFIG_LIBDIR}
    "${VELMORA_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${VELMORA_MINGW_TRIPLE}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Test programs run under Wine when it is there.
find_program(VELMORA_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VELMORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELMORA_WINE})
endif()
