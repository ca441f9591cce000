# make package: a Debian package and a tarball of the installed tree (CPack).
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_NAME msgsieve)
# Who makes the package: the maintainer's name (MSGSIEVE_PACKAGE_MAINTAINER,
# "Name <address>"), the one place that says it.
string(REGEX REPLACE " *<.*$" "" CPACK_PACKAGE_VENDOR "${MSGSIEVE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_CONTACT "${MSGSIEVE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clean QWK offline-mail packets before they are read")
set(CPACK_PACKAGE_DESCRIPTION [=[
MSGSIEVE cleans the QWK packet that a bulletin board system prepares for
one user, a ZIP archive of the messages, the board's control file and the
conference index files, before a mail reader opens it. In one unattended
run it drops messages from or to the names on a twit list, readdresses mail
written to ALL and to the user's aliases, strips the Internet header lines
that gateways put at the top of mail and news, deletes repeated messages,
and rebuilds the index files, keeping a backup of the packet.

It runs its own pkzip and pkunzip work-alikes, installed out of the way in
/usr/libexec/msgsieve, to unpack and repack the archive.]=])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are read off the binaries by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")

include(CPack)
