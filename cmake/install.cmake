# Installation: cmake --install BUILD [--prefix DIR].
#
# Natively (GNUInstallDirs): the program into bin, the manual page
# (compressed) into man1, README, licence and changelog into the doc folder.
# Component "debian", installed only when asked for (the .deb does), holds
# what Debian wants in that folder instead: the README compressed, the
# copyright file and the changelog in Debian's format.
#
# The Windows build installs the layout of its zip: one folder with the
# program and the texts with Windows line ends, and in notices/ the notices
# of everything the .exe links.
include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_texts.cmake)
  install(TARGETS rejpeg RUNTIME DESTINATION . COMPONENT program)
  install(FILES ${REJPEG_WINDOWS_TEXTS} DESTINATION . COMPONENT program)
  install(FILES ${REJPEG_WINDOWS_NOTICES} DESTINATION notices COMPONENT program)
else()
  set(man_page ${CMAKE_BINARY_DIR}/rejpeg.1.gz)
  add_custom_command(OUTPUT ${man_page}
    COMMAND sh -c "gzip -9n <\"$0\" >\"$1\"" ${PROJECT_SOURCE_DIR}/doc/rejpeg.1 ${man_page}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/rejpeg.1
    VERBATIM)
  add_custom_target(rejpeg_man_page ALL DEPENDS ${man_page})
  # The .deb's README is compressed, as Debian's policy asks of documents.
  set(readme_gz ${CMAKE_BINARY_DIR}/debian/README.md.gz)
  add_custom_command(OUTPUT ${readme_gz}
    COMMAND sh -c "gzip -9n <\"$0\" >\"$1\"" ${PROJECT_SOURCE_DIR}/README.md ${readme_gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md
    VERBATIM)
  add_custom_target(rejpeg_readme_gz ALL DEPENDS ${readme_gz})
  install(TARGETS rejpeg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)

  include(${CMAKE_CURRENT_LIST_DIR}/debian_docs.cmake)
  install(FILES ${readme_gz} ${REJPEG_DEBIAN_DOCS}
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
endif()
