# Writes keyfetch's desktop entry: the template with @KEYFETCH_EXEC@ replaced
# by the installed program's path, quoted as the Desktop Entry format wants it,
# so that a prefix with blanks, quotes, "$" or "%" still names the program.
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
# literal % is written %% (field codes).
set(arg "${PROGRAM}")
string(REPLACE "\\" "\\\\" arg "${arg}")
string(REPLACE "\"" "\\\"" arg "${arg}")
string(REPLACE "`" "\\`" arg "${arg}")
string(REPLACE "$" "\\$" arg "${arg}")
string(REPLACE "\\" "\\\\" arg "${arg}")
string(REPLACE "%" "%%" arg "${arg}")

file(READ "${TEMPLATE}" entry)
string(REPLACE "@KEYFETCH_EXEC@" "\"${arg}\"" entry "${entry}")
file(WRITE "${OUTPUT}" "${entry}")
