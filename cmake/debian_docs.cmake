# The copyright file and the Debian-format changelog of the .deb, made at
# build time from LICENSE and CHANGELOG.md (cmake/debian_docs.sh); the
# copyright file names the commit the package is built from.
set(REJPEG_MAINTAINER "the rejpeg developers <rejpeg@users.invalid>")
set(copyright ${CMAKE_BINARY_DIR}/debian/copyright)
set(changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/debian)
# The commit the package is built from (REJPEG_SOURCE_COMMIT, which
# scripts/package sets), in a file that changes only when it does.
set(source_commit ${CMAKE_BINARY_DIR}/debian/source-commit)
file(CONFIGURE OUTPUT ${source_commit} CONTENT "${REJPEG_SOURCE_COMMIT}\n")
add_custom_command(OUTPUT ${copyright}
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/debian_docs.sh copyright ${PROJECT_SOURCE_DIR}/LICENSE ${copyright}
          ${source_commit}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian_docs.sh ${PROJECT_SOURCE_DIR}/LICENSE ${source_commit}
  VERBATIM)
add_custom_command(OUTPUT ${changelog}
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/debian_docs.sh changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md
          ${changelog} ${PROJECT_VERSION} ${REJPEG_MAINTAINER}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian_docs.sh ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  VERBATIM)
add_custom_target(rejpeg_debian_docs ALL DEPENDS ${copyright} ${changelog})
set(REJPEG_DEBIAN_DOCS ${copyright} ${changelog})
