# Installed layout, all relative to the prefix (no build path is kept):
#   lib/quolvar/QuolvarApp, www/          the program, and the front-end beside it
#   lib/quolvar/samples/                  sample time-tag files for the simulated replay
#   lib/quolvar/lib/libquolvar.so, libquolvar_launcher.so
#       its instrument library and window module, found through its RUNPATH ($ORIGIN/lib). They
#       are the program's own, for no other program to link: one level below lib/quolvar, the
#       package needs no ldconfig run (CPack adds one for libraries directly in a lib/ folder).
#   bin/QuolvarApp -> ../lib/quolvar/QuolvarApp
#   share/applications/quolvar-webapp.desktop, share/icons/hicolor/scalable/apps/quolvar-webapp.svg
#   share/doc/quolvar-webapp/copyright
set(QV_INSTALL_DIR lib/quolvar)
set_target_properties(QuolvarApp PROPERTIES INSTALL_RPATH "$ORIGIN/lib")
install(TARGETS QuolvarApp RUNTIME DESTINATION ${QV_INSTALL_DIR})
install(TARGETS quolvar LIBRARY DESTINATION ${QV_INSTALL_DIR}/lib)
install(TARGETS quolvar_launcher LIBRARY DESTINATION ${QV_INSTALL_DIR}/lib)
install(DIRECTORY ${CMAKE_BINARY_DIR}/www/ DESTINATION ${QV_INSTALL_DIR}/www)
install(DIRECTORY ${CMAKE_BINARY_DIR}/samples/ DESTINATION ${QV_INSTALL_DIR}/samples)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
file(CREATE_LINK ../${QV_INSTALL_DIR}/QuolvarApp ${CMAKE_BINARY_DIR}/packaging/QuolvarApp SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/QuolvarApp DESTINATION bin)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quolvar-webapp.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quolvar-webapp.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION share/doc/quolvar-webapp)

# cpack -G DEB: the Debian package, its dependencies found by dpkg-shlibdeps.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quolvar-webapp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quolvar)
set(CPACK_PACKAGE_CONTACT "Quolvar developers <developers@quolvar.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Controls time-to-digital converter instruments from a web browser")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "A local web-application server with a small launcher window, through which a browser\n"
  "scans, connects and configures time-to-digital converters and runs their measurements.\n"
  "It includes simulated instruments for working without hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# HDF5 is loaded when a recording needs it, so the linked libraries do not name its package.
get_filename_component(QV_HDF5_FILE ${QV_HDF5_LIBRARY} REALPATH)
execute_process(COMMAND dpkg-query -S ${QV_HDF5_FILE} OUTPUT_VARIABLE QV_HDF5_OWNER ERROR_QUIET)
string(REGEX MATCH "^[^:]+" QV_HDF5_PACKAGE "${QV_HDF5_OWNER}")
if(QV_HDF5_PACKAGE)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS ${QV_HDF5_PACKAGE})
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")  # opens the browser
include(CPack)
