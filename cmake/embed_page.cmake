# Builds the timeline page's two halves from its files: the HTML with the
# style sheet and the script put in at @STYLE@ and @SCRIPT@, cut at @DATA@,
# where the writer puts the run's rows. Run as cmake -DDIR=... -DOUT=... -P.
file(READ "${DIR}/page.html" html)
file(READ "${DIR}/page.css" css)
file(READ "${DIR}/page.js" js)
string(REPLACE "@STYLE@" "${css}" html "${html}")
string(REPLACE "@SCRIPT@" "${js}" html "${html}")
string(FIND "${html}" "@DATA@" cut)
if(cut LESS 0)
    message(FATAL_ERROR "page.html has no @DATA@")
endif()
string(SUBSTRING "${html}" 0 ${cut} head)
math(EXPR rest "${cut} + 6")
string(SUBSTRING "${html}" ${rest} -1 tail)
foreach(part head tail)
    string(FIND "${${part}}" ")PAGE\"" clash)
    if(NOT clash LESS 0)
        message(FATAL_ERROR "the page holds the literal's delimiter")
    endif()
endforeach()
file(WRITE "${OUT}.new"
    "// Made at build time from src/report/timeline/page.html, .css and .js.\n"
    "#pragma once\n\n"
    "inline constexpr char PAGE_HEAD[] = R\"PAGE(${head})PAGE\";\n"
    "inline constexpr char PAGE_TAIL[] = R\"PAGE(${tail})PAGE\";\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
