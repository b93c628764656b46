# Installation: cmake --install BUILD [--prefix DIR].
#
# Natively (GNUInstallDirs): the program into bin, the manual page
# (compressed) into man1, the installed program's README, licence and
# changelog into the doc folder.  Component "debian", installed only when
# asked for (the .deb does), holds what Debian wants in that folder
# instead: that README compressed, the copyright file and the changelog in
# Debian's format.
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
  # The installed program's README: the checkout's sections for users in a
  # frame of its own (doc/README-installed.md.in), without the checkout's
  # set-up or links to files that are not installed.  The .deb's is
  # compressed, as Debian's policy asks of documents.
  set(readme ${CMAKE_BINARY_DIR}/installed/README.md)
  set(readme_gz ${CMAKE_BINARY_DIR}/debian/README.md.gz)
  set(readme_script ${CMAKE_CURRENT_LIST_DIR}/installed_readme.sh)
  set(readme_template ${PROJECT_SOURCE_DIR}/doc/README-installed.md.in)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/installed)
  add_custom_command(OUTPUT ${readme}
    COMMAND ${readme_script} ${readme_template} ${PROJECT_SOURCE_DIR}/README.md ${readme}
    DEPENDS ${readme_script} ${readme_template} ${PROJECT_SOURCE_DIR}/README.md
    VERBATIM)
  add_custom_command(OUTPUT ${readme_gz}
    COMMAND sh -c "gzip -9n <\"$0\" >\"$1\"" ${readme} ${readme_gz}
    DEPENDS ${readme}
    VERBATIM)
  add_custom_target(rejpeg_readme ALL DEPENDS ${readme} ${readme_gz})
  install(TARGETS rejpeg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  install(FILES ${readme} LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)

  include(${CMAKE_CURRENT_LIST_DIR}/debian_docs.cmake)
  install(FILES ${readme_gz} ${REJPEG_DEBIAN_DOCS}
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
endif()
