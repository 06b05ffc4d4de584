# Writes keyfetch's desktop entry: the template with @KEYFETCH_EXEC@ replaced
# by the installed program's path. A path that holds a character the Desktop
# Entry format reserves (blanks, quotes, "$" and the like) is quoted as the
# format wants it, so that it still names the program; a plain path is
# written bare, since some openers (xdg-open outside a known desktop) do not
# take quotes off and would run a program named with them.
# Run at install time (the prefix may be given only then), or on its own:
#   cmake -DTEMPLATE=keyfetch.desktop.in -DPROGRAM=/prefix/lib/keyfetch/keyfetch
#         -DOUTPUT=keyfetch.desktop -P DesktopEntry.cmake
if(NOT TEMPLATE OR NOT PROGRAM OR NOT OUTPUT)
  message(FATAL_ERROR "DesktopEntry.cmake needs TEMPLATE, PROGRAM and OUTPUT")
endif()
include("${CMAKE_CURRENT_LIST_DIR}/ValueChecks.cmake")
refuse_control_characters("${PROGRAM}"
  "The desktop entry cannot name a program whose path holds a control character")

# Inside a quoted argument, \ " ` and $ take a backslash; then every
# backslash of the value is doubled (the string escape, read first), and a
# literal % is written %% (field codes, in a bare path as well).
set(arg "${PROGRAM}")
set(reserved " \t\n\"'\\><~|&;$*?#()`")
set(needs_quotes FALSE)
string(LENGTH "${reserved}" count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(SUBSTRING "${reserved}" ${i} 1 character)
  string(FIND "${PROGRAM}" "${character}" found)
  if(NOT found EQUAL -1)
    set(needs_quotes TRUE)
  endif()
endforeach()
string(REPLACE "\\" "\\\\" arg "${arg}")
string(REPLACE "\"" "\\\"" arg "${arg}")
string(REPLACE "`" "\\`" arg "${arg}")
string(REPLACE "$" "\\$" arg "${arg}")
string(REPLACE "\\" "\\\\" arg "${arg}")
string(REPLACE "%" "%%" arg "${arg}")

file(READ "${TEMPLATE}" entry)
if(needs_quotes)
  string(REPLACE "@KEYFETCH_EXEC@" "\"${arg}\"" entry "${entry}")
else()
  string(REPLACE "%" "%%" bare "${PROGRAM}")
  string(REPLACE "@KEYFETCH_EXEC@" "${bare}" entry "${entry}")
endif()
file(WRITE "${OUTPUT}" "${entry}")
