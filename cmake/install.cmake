# What `cmake --install` puts in place, and the Debian package CPack makes of it.

if(TARGET com1vask)
  install(TARGETS com1vask RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The man page's source carries @PROJECT_VERSION@, so the version stays in project().
configure_file(${PROJECT_SOURCE_DIR}/doc/com1vask.1.in ${PROJECT_BINARY_DIR}/doc/com1vask.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/doc/com1vask.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/doc/com1vask.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME com1vask)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME com1vask)
set(CPACK_PACKAGE_VENDOR "com1vask maintainers")
set(CPACK_PACKAGE_CONTACT "com1vask maintainers <maintainers@users.noreply.c-seed-c921112d.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serial-line terminal for COM1, run on a small emulated PC")
set(CPACK_PACKAGE_DESCRIPTION
    "com1vask shows every byte a serial device sends, as text or as a HEX dump,
sends what is typed, captures the received stream to a log file and a printer,
and works the line settings and modem lines from the function keys. It runs a
DOS-era terminal program on an emulated PC whose UART, interrupt controller and
BIOS are wired to a tty device, a pseudo-terminal or a built-in loop-back plug.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-layout.cmake)
include(CPack)
