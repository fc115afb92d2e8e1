# Manual pages and the Debian package: `cpack -G DEB` in the build folder makes
# velmora_<version>_<arch>.deb. The package installs under /usr and depends on
# Debian's webp for the encoder, whose /usr/bin/cwebp is then beside the
# programs, so it does not ship a copy of its own.
include(GNUInstallDirs)

set(man_pages)
foreach(page velmora.1 velmora-cli.1)
  set(page_file ${CMAKE_BINARY_DIR}/generated/${page})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${page}.in ${page_file} @ONLY)
  add_custom_command(OUTPUT ${page_file}.gz
    COMMAND gzip -9 -n -k -f ${page_file}
    DEPENDS ${page_file} VERBATIM)
  list(APPEND man_pages ${page_file}.gz)
endforeach()
add_custom_target(velmora_man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Velmora Labs")
set(CPACK_PACKAGE_CONTACT "Velmora Labs <packages@velmora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert a transparent image to BMP, ICO or WebP")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Velmora converts one image, typically a PNG with an alpha channel, into a
32-bit BMP that keeps the transparency, a Windows icon holding 32, 64, 128
and 256 pixel images, or a WebP file made by cwebp. It comes as a small
window (velmora) and a command line (velmora-cli) running the same code.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://velmora.example")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Only the default component: the encoder copy that `cmake --install` places
# beside the programs is the webp package's business here.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "webp")
if(VELMORA_WITH_SVG)
  # Opened at run time, so the library scan below cannot see it.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", librsvg2-2")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, qt6-image-formats-plugins")
find_program(VELMORA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VELMORA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Debian 12's names, for a machine without dpkg-dev.
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
    ", libc6, libgcc-s1, libstdc++6, libqt6core6, libqt6gui6, libqt6widgets6"
    ", libjpeg62-turbo, zlib1g, libdeflate0")
endif()
include(CPack)

# Builds the package into a temporary folder and checks what it holds.
find_program(VELMORA_DPKG_DEB dpkg-deb)
if(VELMORA_BUILD_TESTS AND VELMORA_DPKG_DEB)
  enable_testing()
  add_test(NAME DebianPackage
    COMMAND ${CMAKE_SOURCE_DIR}/packaging/check-deb.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(DebianPackage PROPERTIES TIMEOUT 300)
endif()
