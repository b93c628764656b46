# The texts of the Windows zip, all with Windows line ends: README.txt
# (doc/README-windows.txt), LICENSE.txt, CHANGELOG.txt and NOTICES.txt
# (the commit it is built from, what the .exe links and under which terms), and in notices/ those terms
# as the machine has them:
#   libjpeg-turbo-LICENSE.txt, libjpeg-turbo-README.ijg.txt
#       from the very source package scripts/build-libjpeg built;
#   gcc-runtime-copyright.txt, mingw-w64-runtime-copyright.txt
#       the Debian copyright files of the packages holding the static
#       libgcc and libstdc++ (with the GCC Runtime Library Exception) and
#       the mingw-w64 runtime that the link takes in.
set(REJPEG_WINDOWS_TEXTS)
set(REJPEG_WINDOWS_NOTICES)
set(text_dir ${CMAKE_BINARY_DIR}/windows-texts)
file(MAKE_DIRECTORY ${text_dir}/notices)

set(crlf_script ${CMAKE_CURRENT_LIST_DIR}/crlf.cmake)
function(rejpeg_windows_text source name list)
  set(output ${text_dir}/${name})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${output} ${ARGN} -P ${crlf_script}
    DEPENDS ${source} ${crlf_script}
    VERBATIM)
  set(${list} ${${list}} ${output} PARENT_SCOPE)
endfunction()

# The Debian package that holds a file the compiler links, its version and
# its copyright file.
function(rejpeg_linked_package file package_var version_var copyright_var)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(path "${path}" REALPATH)
  execute_process(COMMAND dpkg-query -S "${path}"
                  OUTPUT_VARIABLE owner RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0 OR NOT owner MATCHES "^([^:, ]+)(:[^:, ]+)?: ")
    message(FATAL_ERROR "no Debian package holds ${path} (${file}), so its notice cannot be found")
  endif()
  set(package ${CMAKE_MATCH_1})
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
                  OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(copyright /usr/share/doc/${package}/copyright REALPATH)
  if(NOT EXISTS ${copyright})
    message(FATAL_ERROR "${package} has no /usr/share/doc/${package}/copyright")
  endif()
  set(${package_var} ${package} PARENT_SCOPE)
  set(${version_var} ${version} PARENT_SCOPE)
  set(${copyright_var} ${copyright} PARENT_SCOPE)
endfunction()

# Each runtime is two pieces that must come under the one notice the zip
# names for it.
rejpeg_linked_package(libstdc++.a REJPEG_GCC_PACKAGE REJPEG_GCC_VERSION gcc_copyright)
rejpeg_linked_package(libgcc.a libgcc_package libgcc_version libgcc_copyright)
rejpeg_linked_package(crt2.o REJPEG_MINGW_PACKAGE REJPEG_MINGW_VERSION mingw_copyright)
rejpeg_linked_package(libmingwex.a mingwex_package mingwex_version mingwex_copyright)
if(NOT gcc_copyright STREQUAL libgcc_copyright OR NOT mingw_copyright STREQUAL mingwex_copyright)
  message(FATAL_ERROR "libgcc and libstdc++, or crt2.o and libmingwex, have different copyright "
                      "files; the zip's notices name one for each runtime")
endif()

execute_process(COMMAND dpkg-query -W -f=\${source:Version} libjpeg62-turbo-dev
                OUTPUT_VARIABLE REJPEG_JPEG_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
if(REJPEG_SOURCE_COMMIT)
  set(REJPEG_BUILT_FROM "${REJPEG_SOURCE_COMMIT}")
else()
  set(REJPEG_BUILT_FROM "(not recorded: built without scripts/package)")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/NOTICES.txt.in ${text_dir}/NOTICES.txt
               @ONLY NEWLINE_STYLE CRLF)
list(APPEND REJPEG_WINDOWS_TEXTS ${text_dir}/NOTICES.txt)

# The zip's README is the Windows user's own, with its Chinese texts: UTF-8
# led by a byte-order mark, so that every Notepad reads it as such.
# Its examples name the zip's folder, with the version.
rejpeg_windows_text(${PROJECT_SOURCE_DIR}/doc/README-windows.txt README.txt REJPEG_WINDOWS_TEXTS -DBOM=ON
                    -DVERSION=${PROJECT_VERSION})
rejpeg_windows_text(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt REJPEG_WINDOWS_TEXTS)
rejpeg_windows_text(${PROJECT_SOURCE_DIR}/CHANGELOG.md CHANGELOG.txt REJPEG_WINDOWS_TEXTS)
set(jpeg_doc ${REJPEG_MINGW_JPEG}/share/doc/libjpeg-turbo)
rejpeg_windows_text(${jpeg_doc}/LICENSE.md notices/libjpeg-turbo-LICENSE.txt REJPEG_WINDOWS_NOTICES)
rejpeg_windows_text(${jpeg_doc}/README.ijg notices/libjpeg-turbo-README.ijg.txt REJPEG_WINDOWS_NOTICES)
rejpeg_windows_text(${gcc_copyright} notices/gcc-runtime-copyright.txt REJPEG_WINDOWS_NOTICES)
rejpeg_windows_text(${mingw_copyright} notices/mingw-w64-runtime-copyright.txt REJPEG_WINDOWS_NOTICES)
add_custom_target(rejpeg_windows_texts ALL DEPENDS ${REJPEG_WINDOWS_TEXTS} ${REJPEG_WINDOWS_NOTICES})
