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
