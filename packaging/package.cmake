# The Debian package (cpack -G DEB in the build folder): the installation under /usr, with the
# library dependencies worked out by dpkg-shlibdeps from the executables themselves. A packager
# sets the maintainer with -DQUORVEL_MAINTAINER="Name <address>" (packaging/CMakeLists.txt).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR Quorvel)
set(CPACK_PACKAGE_CONTACT "${QUORVEL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVEL_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUORVEL_HOMEPAGE}")
# The synopsis, then the extended description: CPack puts each line of CPACK_PACKAGE_DESCRIPTION
# on a line of its own, indented, so the text is wrapped here (at most 80 columns in the control
# file).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file check sum calculator")
set(CPACK_PACKAGE_DESCRIPTION "Quorvel computes the CRC16, CRC32, Adler32, CRC64, MD5, SHA1, SHA224,
SHA256, SHA384, SHA512 and Whirlpool check sums of files, every ticked sum
from one pass over each file, and shows them in hexadecimal or Base64.
It checks the sum files that coreutils, rhash and SFV tools write.
.
The package holds a desktop window (quorvel), which file managers offer for
opening files and sum files, and a command line (quorvel-cli) that prints
the same report.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A source package holds the sources, not build folders or the repository.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

include(CPack)
