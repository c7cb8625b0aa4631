# Run by CPack on the staged files before it makes the Debian package: the layout Debian
# policy asks for. The man page and the changelog are compressed, and the licence becomes
# the copyright file.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
if(NOT EXISTS "${doc}/LICENSE")
  message(FATAL_ERROR "deb-layout: no staged files at ${root}")
endif()

file(READ "${doc}/LICENSE" licence)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" holder "${licence}")
set(holder "${CMAKE_MATCH_1}")
if(NOT holder)
  message(FATAL_ERROR "deb-layout: no copyright line in LICENSE")
endif()
# The licence text as the field's continuation lines: each line indented, empty ones ".".
string(REGEX REPLACE "\n+$" "" body " ${licence}")
string(REPLACE "\n" "\n " body "${body}")
string(REPLACE "\n \n" "\n .\n" body "${body}")
file(WRITE "${doc}/copyright"
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${CPACK_PACKAGE_NAME}\n\n"
     "Files: *\nCopyright: ${holder}\nLicense: Expat\n\n"
     "License: Expat\n${body}\n")
file(REMOVE "${doc}/LICENSE")

string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${doc}/changelog"
     "${CPACK_PACKAGE_NAME} (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
     "  * Version ${CPACK_PACKAGE_VERSION}; README.md tells what it does.\n\n"
     " -- ${CPACK_PACKAGE_CONTACT}  ${date}\n")

foreach(file "${root}/share/man/man1/com1vask.1" "${doc}/changelog")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "deb-layout: gzip ${file} failed")
  endif()
endforeach()
