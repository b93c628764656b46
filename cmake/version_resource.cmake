# The .exe's version resource, compiled by the mingw resource compiler:
# FileVersion and ProductVersion from project(), FileDescription from its
# DESCRIPTION, LegalCopyright from the licence's copyright line and name.
# An object library of its own, since the C++ warning flags of the
# program's target mean nothing to the resource compiler.
enable_language(RC)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE rejpeg_copyright_line REGEX "^Copyright " LIMIT_COUNT 1)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE rejpeg_licence_name LIMIT_COUNT 1)
set(REJPEG_RC_COPYRIGHT "${rejpeg_copyright_line}; ${rejpeg_licence_name}")
set(REJPEG_RC_DESCRIPTION "rejpeg: ${PROJECT_DESCRIPTION}")
configure_file(${PROJECT_SOURCE_DIR}/src/platform/win32/rejpeg.rc.in
               ${CMAKE_BINARY_DIR}/rejpeg.rc @ONLY)
add_library(rejpeg_version_resource OBJECT ${CMAKE_BINARY_DIR}/rejpeg.rc)
target_link_libraries(rejpeg PRIVATE rejpeg_version_resource)

# The application manifest (its UTF-8 code page), in the shipped program
# and the batch road's variant; the variant without it,
# rejpeg-no-manifest-test.exe, is the program on a Windows that ignores
# it.
set(REJPEG_MANIFEST ${PROJECT_SOURCE_DIR}/src/platform/win32/rejpeg.manifest)
configure_file(${PROJECT_SOURCE_DIR}/src/platform/win32/manifest.rc.in
               ${CMAKE_BINARY_DIR}/manifest.rc @ONLY)
add_library(rejpeg_manifest_resource OBJECT ${CMAKE_BINARY_DIR}/manifest.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/manifest.rc PROPERTIES OBJECT_DEPENDS ${REJPEG_MANIFEST})
target_link_libraries(rejpeg PRIVATE rejpeg_manifest_resource)
target_link_libraries(rejpeg-batch-test PRIVATE rejpeg_manifest_resource)
