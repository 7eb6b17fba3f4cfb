# What the FreeBSD layer decides from the system's answers, with no FreeBSD
# header: built for FreeBSD into its layer, and on every system for its tests.
add_library(forklog_freebsd_decisions STATIC
    ${PROJECT_SOURCE_DIR}/src/platform/freebsd/answers.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/freebsd/interrupt_tally.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/freebsd/kernel_notes.cpp
    ${PROJECT_SOURCE_DIR}/src/platform/freebsd/lineage.cpp
)
target_include_directories(forklog_freebsd_decisions PUBLIC ${PROJECT_SOURCE_DIR}/src)
