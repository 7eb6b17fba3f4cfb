# Writes OUT, the source of FORKLOG_VERSION: VERSION, with the git
# description of SOURCE_DIR when it is a git checkout. Run at every build,
# so the description follows new commits; OUT changes only when the text
# does, so nothing is compiled again otherwise.
#   cmake -DVERSION=... -DSOURCE_DIR=... -DOUT=... -P cmake/version.cmake
set(text "${VERSION}")
find_program(GIT git)
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
    execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --always --dirty --tags
        OUTPUT_VARIABLE described RESULT_VARIABLE failed
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT failed AND described)
        set(text "${VERSION} (git ${described})")
    endif()
endif()
set(source "// Made by cmake/version.cmake.\n#include \"run/version.h\"\n\nconst char FORKLOG_VERSION[] = \"${text}\";\n")
if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL source)
    file(WRITE "${OUT}" "${source}")
endif()
