# Install rules and the Debian package of the 32-bit program (i386 configuration only;
# included from the root CMakeLists.txt after the harness, which defines quellmark).
#
#   cmake --install build/i386 --prefix /usr/local   bin/quellmark, share/man/man1/quellmark.1.gz
#   scripts/package                                  quellmark_<version>_i386.deb
include(GNUInstallDirs)

# Debian policy wants the manual page and the changelog compressed with gzip -9n (no name
# or time stamp, so the same file gives the same bytes); man reads compressed pages
# everywhere else too.
find_program(QUELLMARK_GZIP gzip REQUIRED)
set(quellmark_gz_files)
foreach(name quellmark.1 changelog)
  set(gz ${CMAKE_CURRENT_BINARY_DIR}/doc/${name}.gz)
  add_custom_command(
    OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/doc
    COMMAND ${QUELLMARK_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/doc/${name} > ${gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/${name}
    COMMENT "Compressing doc/${name}"
    VERBATIM)
  list(APPEND quellmark_gz_files ${gz})
endforeach()
add_custom_target(quellmark_docs ALL DEPENDS ${quellmark_gz_files})

# Directories the package creates get the usual 0755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS quellmark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/doc/quellmark.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Debian keeps a package's copyright and changelog in /usr/share/doc/<package>.
install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# lintian flags every static program; the override says why this one is.
install(FILES ${PROJECT_SOURCE_DIR}/doc/lintian-overrides RENAME quellmark
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides)

# --- Debian package (CPack, DEB generator) ---
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quellmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "quellmark developers <quellmark@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "quellmark developers <quellmark@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "finds the fastest G.722.1C encoder build for this 32-bit x86 CPU")
# The extended description, as it stands in the control file: lines of at most 80
# characters, which CPack indents by one space.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "quellmark times sixteen builds (flavors) of one fixed-point G.722.1 Annex C"
  "encoder, each compiled for a different 32-bit x86 processor target, over a"
  "built-in 70-second test signal, and recommends the flavor with the lowest"
  "user CPU time on this machine. Flavors that use instructions the processor"
  "lacks are skipped. With -q it prints only the name of the fastest flavor,"
  "for provisioning scripts.")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# No Depends: the program is static (musl's C library is linked in), so it needs no
# 32-bit library on the host, and an amd64 system whose kernel runs 32-bit programs can
# install it as it is. The packaging test checks that the binary asks for no library.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# A stripped binary, as Debian policy asks: the symbols matter only to a debugger, and
# the build tree keeps the unstripped program.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
