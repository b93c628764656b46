# Packages, made by scripts/package with cpack in a build tree:
#   natively  rejpeg_VERSION_ARCH.deb: the program, the manual page, the
#             README, copyright file and changelog; Depends computed by
#             dpkg-shlibdeps;
#   Windows   rejpeg-VERSION-win32.zip: one folder with the stripped .exe,
#             the texts and the notices (cmake/windows_texts.cmake).
set(CPACK_PACKAGE_NAME rejpeg)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the rejpeg developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME rejpeg-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_INSTALL_CMAKE_PROJECTS
      ${CMAKE_BINARY_DIR} rejpeg program /
      ${CMAKE_BINARY_DIR} rejpeg debian /)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${REJPEG_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # Debian's extended description: lines under 80 columns.
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "rejpeg decodes every *.jpg file of one folder and writes it again as a\n"
    "baseline JPEG at quality 75, under the same name, into the subfolder\n"
    "outfile; the sources are never changed. Each copy equals libjpeg's own\n"
    "encoding of the decoded picture, byte for byte.\n"
    "\n"
    "It has no options and prints short progress texts in Chinese: in UTF-8\n"
    "on a terminal whose locale is UTF-8, as code page 936 (GBK) bytes in a\n"
    "pipe, a file or on another terminal. Its exit status is 1 after a run,\n"
    "complete or not; a run ended by a signal ends as that signal ends it.")
endif()
include(CPack)
