# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix threads, so std::thread
# and std::mutex work), linking everything statically: one .exe that needs no DLL beside it.
#
# The third-party libraries come from the prefix that scripts/build-windows makes; pass it
# as -DTV_WIN_DEPS=<prefix> (or the environment variable TV_WIN_DEPS). Nothing is looked
# up on the build machine itself: its headers and libraries are Linux ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 10.0)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TV_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TV_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TV_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT TV_WIN_DEPS AND DEFINED ENV{TV_WIN_DEPS})
  set(TV_WIN_DEPS "$ENV{TV_WIN_DEPS}")
endif()
set(TV_WIN_DEPS "${TV_WIN_DEPS}" CACHE PATH "Prefix of the cross-built third-party libraries")
# try_compile projects run this file again without the cache: hand the prefix on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TV_WIN_DEPS)

# Windows 10 is the oldest system the program supports (it names the APIs asio may use).
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(CMAKE_FIND_ROOT_PATH /usr/${TV_MINGW_TRIPLE})
if(TV_WIN_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${TV_WIN_DEPS}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only, so no import library of a DLL is picked by mistake.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)

# pkg-config reads only the prefix's .pc files, with the libraries a static link needs.
if(TV_WIN_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${TV_WIN_DEPS}/lib/pkgconfig:${TV_WIN_DEPS}/share/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)
