# The Windows program's libraries (cross-built with cmake/mingw-w64-x86_64.cmake against the
# prefix scripts/build-windows makes). Included by the top-level CMakeLists.txt instead of the
# Linux-only look-ups: Cairo, espeak-ng and Qt are not built for Windows.

# ICU comes as static archives whose names differ from the Linux ones: take them from its
# pkg-config files, under the target names the Linux build uses.
pkg_check_modules(ICU_PC REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
foreach(part uc i18n)
  add_library(ICU::${part} INTERFACE IMPORTED)
  target_link_libraries(ICU::${part} INTERFACE PkgConfig::ICU_PC)
  # Without it ICU's headers declare its functions as DLL imports.
  target_compile_definitions(ICU::${part} INTERFACE U_STATIC_IMPLEMENTATION)
endforeach()

# fmt and http_parser are linked by name, asio and RESTinio are found by #include: both
# through the prefix (it holds links to Debian's header-only libraries).
link_directories(${TV_WIN_DEPS}/lib)
include_directories(SYSTEM ${TV_WIN_DEPS}/include)

# Gumbo's source is not always served by the archive: configure without it, loudly.
pkg_check_modules(GUMBO IMPORTED_TARGET gumbo)
if(NOT GUMBO_FOUND)
  message(WARNING "gumbo is not in ${TV_WIN_DEPS}: the HTML question extraction cannot link")
  add_library(PkgConfig::GUMBO INTERFACE IMPORTED)
endif()

# The Windows libraries that asio, OpenSSL and the address and folder calls stand on.
link_libraries(ws2_32 mswsock crypt32 iphlpapi bcrypt)

# Not built for Windows: the sources that include their headers are the ones the platform
# seam is to replace (captcha and QR pictures without Cairo, the offline voice later).
# Empty targets keep the link lines of the shared CMake files unchanged.
foreach(missing CAIRO ESPEAK)
  add_library(PkgConfig::${missing} INTERFACE IMPORTED)
endforeach()
set(Qt6Widgets_FOUND FALSE)
message(STATUS "Windows build: libraries from ${TV_WIN_DEPS}; no Cairo, espeak-ng or Qt")
