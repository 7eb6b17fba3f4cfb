# The Debian package, made by cpack from this build (cpack -G DEB in the
# build folder, or the build's "package" target): the program, its manual
# page, the systemd unit, the logrotate snippet and the bash completion,
# with dependencies computed from the program by dpkg-shlibdeps.
#
# A plain cmake --install installs the program and the manual page alone;
# the package's own files (the "debian" part) are installed by cpack only.

# The package's files go where Debian 12 keeps them.
set(deb ${PROJECT_SOURCE_DIR}/contrib/debian)
set(gen ${CMAKE_BINARY_DIR}/debian)
string(TIMESTAMP FORKLOG_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${deb}/changelog.in ${gen}/changelog @ONLY)
add_custom_command(
    OUTPUT ${gen}/forklog.1.gz ${gen}/changelog.gz
    COMMAND sh -c "gzip -9n -c '${PROJECT_SOURCE_DIR}/doc/forklog.1' >'${gen}/forklog.1.gz'"
    COMMAND sh -c "gzip -9n -c '${gen}/changelog' >'${gen}/changelog.gz'"
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/forklog.1 ${gen}/changelog
    COMMENT "compressing the manual page and the changelog for the package"
    VERBATIM)
add_custom_target(forklog_package_files ALL DEPENDS ${gen}/forklog.1.gz ${gen}/changelog.gz)

install(FILES ${gen}/forklog.1.gz DESTINATION share/man/man1 COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${deb}/copyright ${gen}/changelog.gz DESTINATION share/doc/forklog
    COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/contrib/forklog.bash-completion
    DESTINATION share/bash-completion/completions RENAME forklog
    COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/contrib/forklog.service DESTINATION /lib/systemd/system
    COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/contrib/forklog.logrotate DESTINATION /etc/logrotate.d
    RENAME forklog COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME forklog)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "forklog maintainers <forklog@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program debian)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME forklog)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"write a line for every program a watched process starts
forklog watches programs being started and writes one line for every exec
of a watched process, live: the pid, indented by generation below the
watched root, then the command and its arguments, each word shell-quoted.
It watches the whole machine, one process and what it starts, or a command
it runs, and can add the user, the working directory, the executable, the
environment and exit lines with run times, write JSON Lines, send every
exec to the system journal as an entry of its own, or write a run's
timeline as a page.
.
On Linux it uses small kernel programs (eBPF) where it may load them, else
the netlink process-events connector; without root it traces a command of
the user's own with ptrace. The package brings a systemd unit that logs
every exec of the machine into the journal (not enabled on install) and a
logrotate snippet for its file output.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${deb}/conffiles ${deb}/prerm ${deb}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
