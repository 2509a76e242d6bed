# The Debian package (cpack -G DEB in the build folder; scripts/release.sh makes it): the built
# Quorvix.app under QX_PACKAGE_FOLDER, /usr/bin/quorvix, the launcher entry and the icons in the
# hicolor theme. It links the distribution's Qt and web engine: dpkg-shlibdeps computes the
# library packages from the programs, and the packages that programs load at run time rather
# than link (the web engine's process, Qt's X11 platform plugin) and the tools the application
# runs are named here.
string(REGEX REPLACE "^/" "" package_folder "${QX_PACKAGE_FOLDER}")
set(package_stage ${CMAKE_BINARY_DIR}/package)

install(DIRECTORY ${CMAKE_BINARY_DIR}/Quorvix.app DESTINATION ${package_folder} USE_SOURCE_PERMISSIONS
        PATTERN _CodeSignature EXCLUDE)
file(MAKE_DIRECTORY ${package_stage})
file(CREATE_LINK ${QX_PACKAGE_FOLDER}/Quorvix.app/Contents/MacOS/quorvix ${package_stage}/quorvix SYMBOLIC)
install(FILES ${package_stage}/quorvix DESTINATION usr/bin)
# Named after the bundle identifier, as the entry a copy in ~/Applications writes for itself, so
# that one stands in for this one while it exists.
configure_file(${PROJECT_SOURCE_DIR}/resources/Quorvix.desktop.in ${package_stage}/${QX_BUNDLE_ID}.desktop @ONLY)
install(FILES ${package_stage}/${QX_BUNDLE_ID}.desktop DESTINATION usr/share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/MenuIcon.svg DESTINATION usr/share/icons/hicolor/scalable/apps
        RENAME ${QX_BUNDLE_ID}.svg)
install(FILES ${PROJECT_SOURCE_DIR}/resources/MenuIcon.svg DESTINATION usr/share/icons/hicolor/scalable/status
        RENAME quorvix-status-symbolic.svg)
install(FILES ${PROJECT_SOURCE_DIR}/resources/MenuIconDimmed.svg DESTINATION usr/share/icons/hicolor/scalable/status
        RENAME quorvix-status-dimmed-symbolic.svg)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvix)
set(CPACK_PACKAGE_VERSION ${QX_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvix")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quorvix: the live-production crew's companion in the system tray")
set(CPACK_PACKAGE_DESCRIPTION "Runs and supervises the crew's helper program, shows the crew's web dashboard and lets it drive this computer's screens, serves a DeckLink input as a Motion-JPEG stream on the loopback address.")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_PACKAGE_CONTACT "Quorvix crew <crew@quorvix.app>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6webenginecore6-bin, qt6-qpa-plugins, zsh, procps, lsof, curl")
set(CPACK_STRIP_FILES ON)
configure_file(${PROJECT_SOURCE_DIR}/resources/debian-postrm ${package_stage}/postrm COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${package_stage}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
