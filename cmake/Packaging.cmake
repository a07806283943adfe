# Install rules and packages.
#
# Linux: the layout that the desktop expects under CMAKE_INSTALL_PREFIX (bin/, the desktop entry,
# hicolor icons, AppStream metainfo, manual pages, the package's documents), and a Debian package
# made by CPack's DEB generator:
#     cmake --build build --target package        # or: cd build && cpack -G DEB
#
# Windows: the folder that scripts/windows/deploy.sh lays out (the program and everything it
# loads) is packed as it is into an installer made by CPack's NSIS generator:
#     cmake -DVELMORA_WINDOWS_FOLDER=dist/windows/velmora ... && cpack -G NSIS
# scripts/package.sh and scripts/windows.sh run these and prove what they make.

set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "Velmora <support@velmora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client for networked sound-level meters")
set(CPACK_PACKAGE_HOMEPAGE_URL "${VELMORA_WEBSITE_URL}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Velmora Dashboard")
set(CPACK_PACKAGE_EXECUTABLES velmora "Velmora Dashboard")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/packages")

if(WIN32)
  set(VELMORA_WINDOWS_FOLDER "" CACHE PATH
      "The laid-out Windows folder (scripts/windows/deploy.sh) that the installer packs")
  set(CPACK_GENERATOR NSIS)
  # Already stripped by deploy.sh, and CPack's strip would be the build machine's.
  set(CPACK_STRIP_FILES OFF)
  if(VELMORA_WINDOWS_FOLDER)
    set(CPACK_INSTALLED_DIRECTORIES "${VELMORA_WINDOWS_FOLDER};.")
  endif()
  set(CPACK_NSIS_PACKAGE_NAME "Velmora Dashboard")
  set(CPACK_NSIS_DISPLAY_NAME "Velmora Dashboard ${PROJECT_VERSION}")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/assets/icons/velmora.ico")
  set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/assets/icons/velmora.ico")
  set(CPACK_NSIS_INSTALLED_ICON_NAME "velmora.exe")
  set(CPACK_NSIS_URL_INFO_ABOUT "${VELMORA_WEBSITE_URL}")
  set(CPACK_NSIS_CONTACT "support@velmora.example")
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
  set(CPACK_NSIS_MUI_FINISHPAGE_RUN velmora.exe)
  set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
  # A 64-bit installer for a 64-bit program: it sees the 64-bit Program Files and registry, and
  # runs where Windows (or Wine) has no 32-bit side.
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
  set(CPACK_PACKAGE_FILE_NAME "velmora-${PROJECT_VERSION}-win64-setup")
  include(CPack)
  return()
endif()

include(GNUInstallDirs)
set(velmora_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/velmora)

install(TARGETS velmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET velmora-service)
  install(TARGETS velmora-service RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

configure_file(packaging/linux/velmora.desktop.in packaging/${VELMORA_APP_ID}.desktop @ONLY)
configure_file(packaging/linux/velmora.metainfo.xml.in packaging/${VELMORA_APP_ID}.metainfo.xml
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${VELMORA_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${VELMORA_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES assets/icons/velmora.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${VELMORA_APP_ID}.svg)
foreach(size IN ITEMS 16 24 32 48 64 128 256)
  install(FILES assets/icons/velmora-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${VELMORA_APP_ID}.png)
endforeach()

# Manual pages and the changelog, compressed as Debian's policy wants them (gzip -9n: no name,
# no time stamp, the same bytes on every build).
find_program(VELMORA_GZIP gzip REQUIRED)
set(velmora_gzipped)
foreach(page IN ITEMS velmora.1 velmora-service.1)
  configure_file(docs/man/${page}.in packaging/${page} @ONLY)
  list(APPEND velmora_gzipped ${page})
endforeach()
configure_file(packaging/debian/changelog.in packaging/changelog @ONLY)
list(APPEND velmora_gzipped changelog)
set(velmora_gzip_outputs)
foreach(file IN LISTS velmora_gzipped)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/packaging/${file}.gz
    COMMAND ${VELMORA_GZIP} -9nc ${CMAKE_BINARY_DIR}/packaging/${file}
            > ${CMAKE_BINARY_DIR}/packaging/${file}.gz
    DEPENDS ${CMAKE_BINARY_DIR}/packaging/${file}
    VERBATIM)
  list(APPEND velmora_gzip_outputs ${CMAKE_BINARY_DIR}/packaging/${file}.gz)
endforeach()
add_custom_target(velmora_packaging_files ALL DEPENDS ${velmora_gzip_outputs})
install(FILES ${CMAKE_BINARY_DIR}/packaging/velmora.1.gz ${CMAKE_BINARY_DIR}/packaging/velmora-service.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/debian/copyright DESTINATION ${velmora_doc_dir})
# A version without a Debian revision makes a native package, whose changelog is changelog.gz.
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${velmora_doc_dir})
install(FILES assets/fonts/LeagueSpartan-OFL.txt assets/fonts/Quantico-OFL.txt
              assets/fonts/SpaceGrotesk-OFL.txt
        DESTINATION ${velmora_doc_dir}/fonts)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velmora Dashboard is the desktop client of the Velmora web service. Its user
logs in, sees the account's devices counted by type and a card per
sound-level meter with its live level, charts a meter's last 1000 readings
coloured by noise band, opens its position on a map, saves a day's report,
links devices by serial number and removes them.
.
The package also holds velmora-service, a local HTTPS service with simulated
meters and demo data, for trying the client on one machine.")
# The libraries come from the binaries (dpkg-shlibdeps). A binary that imports Qt's private API
# (symbol version Qt_6_PRIVATE_API) gets "qt6-base-abi (= 6.4.2)" from Qt's symbols files: the
# exact Qt ABI, which Debian's libqt6core6 provides; scripts/package.sh checks it is there. Qt
# loads at run time what the binaries do not name: the service's SQLite driver, and Qt's own
# texts in Spanish.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-translations-l10n")
include(CPack)
