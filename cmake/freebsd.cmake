# The FreeBSD layer: the kernel's event queue, libkvm and sysctl, over the
# decisions it makes from their answers.
include(cmake/freebsd_decisions.cmake)
add_library(forklog_freebsd STATIC
    src/platform/freebsd/adapter.cpp
    src/platform/freebsd/failed_execs.cpp
    src/platform/freebsd/getopt.cpp
    src/platform/freebsd/process_records.cpp
    src/platform/freebsd/process_watch.cpp
    src/platform/freebsd/sources_in_build.cpp
    src/platform/posix/journal_unavailable.cpp
)
target_include_directories(forklog_freebsd PUBLIC src)
target_link_libraries(forklog_freebsd PUBLIC forklog_freebsd_decisions forklog_posix kvm)
