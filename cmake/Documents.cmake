# What is installed beside the programs: the manual pages, gzipped as man
# finds them; and in the documentation directory the sample configuration,
# the systemd user units that clean a packet when one arrives, the README,
# the changelog and the copyright notice.
find_program(GZIP_PROGRAM gzip REQUIRED)

# gzip -n: no name or time stamp in the header, so a rebuild gives the same bytes.
function(msgsieve_gzip source target)
  add_custom_command(OUTPUT ${target}
    COMMAND ${GZIP_PROGRAM} -9nc ${source} > ${target}
    DEPENDS ${source} VERBATIM)
endfunction()

set(MSGSIEVE_DOCUMENTS_DIR ${CMAKE_BINARY_DIR}/documents)
file(MAKE_DIRECTORY ${MSGSIEVE_DOCUMENTS_DIR})
# The manual pages name the version (@VERSION@ in man/) as the project
# gives it.
set(VERSION ${PROJECT_VERSION})
set(man_pages)
foreach(page msgsieve.1 msgsieve-pkzip.1 msgsieve-pkunzip.1)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${MSGSIEVE_DOCUMENTS_DIR}/${page} @ONLY)
  msgsieve_gzip(${MSGSIEVE_DOCUMENTS_DIR}/${page} ${MSGSIEVE_DOCUMENTS_DIR}/${page}.gz)
  list(APPEND man_pages ${MSGSIEVE_DOCUMENTS_DIR}/${page}.gz)
endforeach()

# The copyright file as Debian reads it, made from LICENSE.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" license_holder "${license_text}")
set(MSGSIEVE_COPYRIGHT_HOLDER "${CMAKE_MATCH_1}")
string(REGEX REPLACE "^.*Permission is hereby" "Permission is hereby" license_terms "${license_text}")
string(STRIP "${license_terms}" license_terms)
string(REGEX REPLACE "\n\n" "\n.\n" license_terms "${license_terms}")
string(REGEX REPLACE "\n" "\n " license_terms "${license_terms}")
set(MSGSIEVE_LICENSE_TERMS " ${license_terms}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${MSGSIEVE_DOCUMENTS_DIR}/copyright @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

# The changelog of a native Debian package, written from CHANGELOG.md.
add_custom_command(OUTPUT ${MSGSIEVE_DOCUMENTS_DIR}/changelog
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${MSGSIEVE_DOCUMENTS_DIR}/changelog
    -DPACKAGE=msgsieve "-DMAINTAINER=${MSGSIEVE_PACKAGE_MAINTAINER}" -P ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake VERBATIM)
msgsieve_gzip(${MSGSIEVE_DOCUMENTS_DIR}/changelog ${MSGSIEVE_DOCUMENTS_DIR}/changelog.gz)
add_custom_target(documents ALL DEPENDS ${man_pages} ${MSGSIEVE_DOCUMENTS_DIR}/changelog.gz)

install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The README as installed is its users' part: its set-up, which builds from
# the source tree, does not apply there.
file(READ ${PROJECT_SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "\n## Set-up\n" setup_start)
if(setup_start GREATER -1)
  math(EXPR after_title "${setup_start} + 11")
  string(SUBSTRING "${readme}" ${after_title} -1 setup_rest)
  string(FIND "${setup_rest}" "\n## " setup_length)
  string(SUBSTRING "${readme}" 0 ${setup_start} readme_start)
  if(setup_length GREATER -1)
    string(SUBSTRING "${setup_rest}" ${setup_length} -1 readme_rest)
  else()
    set(readme_rest "\n")
  endif()
  set(readme "${readme_start}${readme_rest}")
endif()
file(WRITE ${MSGSIEVE_DOCUMENTS_DIR}/README.md "${readme}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)

install(FILES examples/MSGSIEVE.CFG examples/msgsieve.path ${MSGSIEVE_DOCUMENTS_DIR}/README.md
  ${MSGSIEVE_DOCUMENTS_DIR}/changelog.gz
  ${MSGSIEVE_DOCUMENTS_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The systemd user service names the program where this install puts it:
# the prefix is known only when the install runs (cmake --install --prefix).
install(CODE "
  set(bindir \"${CMAKE_INSTALL_BINDIR}\")
  if(NOT IS_ABSOLUTE \"\${bindir}\")
    set(bindir \"\${CMAKE_INSTALL_PREFIX}/\${bindir}\")
  endif()
  file(READ \"${PROJECT_SOURCE_DIR}/examples/msgsieve.service\" unit)
  string(REPLACE \"ExecStart=/usr/bin/msgsieve\" \"ExecStart=\${bindir}/msgsieve\" unit \"\${unit}\")
  file(WRITE \"${MSGSIEVE_DOCUMENTS_DIR}/installed/msgsieve.service\" \"\${unit}\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\" TYPE FILE
    FILES \"${MSGSIEVE_DOCUMENTS_DIR}/installed/msgsieve.service\")
")
