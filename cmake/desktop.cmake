# Desktop integration and the Debian package: the menu entry, the AppStream metainfo and the
# icon (scalable, plus a 256 px PNG drawn from it), made in the build tree as they are
# installed, under share/.

set(PELQ_APP_ID net.pelqvpn.pelq)
set(PELQ_PROJECT_LICENSE "LicenseRef-proprietary" CACHE STRING "SPDX expression of the program's licence, for the AppStream metainfo")
set(PELQ_SCREENSHOT_BASE_URL "https://pelqvpn.net/docs/screenshots" CACHE STRING
    "Where the PNGs of docs/screenshots are published, for the AppStream metainfo")
set(PELQ_PACKAGE_MAINTAINER "PELQ VPN <support@pelqvpn.net>" CACHE STRING "Maintainer field of the Debian package")

set(share_dir ${CMAKE_BINARY_DIR}/share)
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)

# Screenshots: every PNG in docs/screenshots, in name order, the first as the default one.
file(GLOB screenshots CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/docs/screenshots
     ${PROJECT_SOURCE_DIR}/docs/screenshots/*.png)
list(SORT screenshots)
set(PELQ_METAINFO_SCREENSHOTS "")
foreach(png IN LISTS screenshots)
  get_filename_component(screen ${png} NAME_WE)
  string(REGEX REPLACE "^[0-9]+-" "" screen ${screen})
  string(REPLACE "-" " " caption ${screen})
  string(SUBSTRING ${caption} 0 1 initial)
  string(SUBSTRING ${caption} 1 -1 rest)
  string(TOUPPER ${initial} initial)
  set(caption "${initial}${rest}")
  if(PELQ_METAINFO_SCREENSHOTS STREQUAL "")
    set(kind " type=\"default\"")
  else()
    set(kind "")
  endif()
  string(APPEND PELQ_METAINFO_SCREENSHOTS
    "    <screenshot${kind}>\n"
    "      <caption>${caption}</caption>\n"
    "      <image>${PELQ_SCREENSHOT_BASE_URL}/${png}</image>\n"
    "    </screenshot>\n")
endforeach()
if(NOT PELQ_METAINFO_SCREENSHOTS STREQUAL "")
  set(PELQ_METAINFO_SCREENSHOTS "  <screenshots>\n${PELQ_METAINFO_SCREENSHOTS}  </screenshots>\n")
endif()
configure_file(${packaging_dir}/${PELQ_APP_ID}.metainfo.xml.in ${share_dir}/metainfo/${PELQ_APP_ID}.metainfo.xml @ONLY)
configure_file(${packaging_dir}/${PELQ_APP_ID}.desktop ${share_dir}/applications/${PELQ_APP_ID}.desktop COPYONLY)
configure_file(${packaging_dir}/${PELQ_APP_ID}.svg ${share_dir}/icons/hicolor/scalable/apps/${PELQ_APP_ID}.svg COPYONLY)

set(icon_png ${share_dir}/icons/hicolor/256x256/apps/${PELQ_APP_ID}.png)
add_custom_command(
  OUTPUT ${icon_png}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${share_dir}/icons/hicolor/256x256/apps
  COMMAND ${PELQ_RSVG_CONVERT} -w 256 -h 256 -o ${icon_png} ${packaging_dir}/${PELQ_APP_ID}.svg
  DEPENDS ${packaging_dir}/${PELQ_APP_ID}.svg
  COMMENT "Drawing the 256 px icon"
  VERBATIM)
add_custom_target(pelq_desktop_files ALL DEPENDS ${icon_png})

install(FILES ${share_dir}/applications/${PELQ_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${share_dir}/metainfo/${PELQ_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${share_dir}/icons/hicolor/scalable/apps/${PELQ_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${icon_png} DESTINATION share/icons/hicolor/256x256/apps)

# cpack -G DEB in a Release tree. Depends: what dpkg-shlibdeps finds in the binaries, the
# plugins Qt loads at run time (SVG images, the platform windows), the QML runtime modules
# that Qt's own modules import, and the modules the program imports (added at cpack time from
# what qmlimportscanner found).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelq)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "PELQ VPN")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "VPN client for one subscription link")
set(CPACK_PACKAGE_DESCRIPTION
    "PELQ VPN reads the servers of a VPN subscription, measures their latency and connects\n"
    "through the chosen or the fastest one by running the Xray core and pointing the system\n"
    "proxy at it. pelqctl runs the same code from the command line.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELQ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${PELQ_NEWS_LINK}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time behind modules the scanner sees: the save dialog's folder view needs
# Qt.labs.folderlistmodel.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6svg6, qt6-qpa-plugins, qml6-module-qtqml-workerscript, qml6-module-qtqml-models, qml6-module-qt-labs-folderlistmodel")
# What the screens import, scanned over every QML file of the tree: Qt's own scan of pelq
# looks only in the folder of its target, which holds no QML.
file(GLOB_RECURSE pelq_qml_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.qml)
get_target_property(pelq_qmlimportscanner Qt6::qmlimportscanner IMPORTED_LOCATION)
set(PELQ_QML_IMPORTS_FILE ${CMAKE_BINARY_DIR}/pelq_qml_imports.cmake)
add_custom_command(
  OUTPUT ${PELQ_QML_IMPORTS_FILE}
  COMMAND ${pelq_qmlimportscanner} -rootPath ${PROJECT_SOURCE_DIR}/src -cmake-output -output-file ${PELQ_QML_IMPORTS_FILE}
          -importPath ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_QML}
  DEPENDS ${pelq_qml_files}
  COMMENT "Scanning the screens' QML imports for the package's Depends")
add_custom_target(pelq_qml_imports ALL DEPENDS ${PELQ_QML_IMPORTS_FILE})
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb_qml_depends.cmake.in ${CMAKE_BINARY_DIR}/deb_qml_depends.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/deb_qml_depends.cmake)
# The secure store needs a Secret Service (else its file fallback); gsettings switches the
# GNOME system proxy, kwriteconfig5 KDE's; Wayland sessions run natively with Qt's Wayland plugin.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, libglib2.0-bin, libkf5config-bin")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
include(CPack)
