# Writes securemsg.pc for PREFIX (run at install time, when the prefix is
# known). pkg-config splits its fields at blanks: blanks, quotes and
# backslashes of the prefix take a backslash.
foreach(var PREFIX LIBDIR INCLUDEDIR VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "PkgConfigFile.cmake needs ${var}")
  endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/ValueChecks.cmake")
refuse_control_characters("${PREFIX}" "securemsg.pc cannot name a prefix that holds a control character")
set(prefix "${PREFIX}")
string(REPLACE "\\" "\\\\" prefix "${prefix}")
foreach(c " " "\"" "'")
  string(REPLACE "${c}" "\\${c}" prefix "${prefix}")
endforeach()
foreach(dir LIBDIR INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "\${prefix}/${${dir}}")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "prefix=${prefix}
libdir=${LIBDIR}
includedir=${INCLUDEDIR}

Name: securemsg
Description: Secure-message library (plain C functions)
Version: ${VERSION}
Cflags: -I\${includedir}
Libs: -L\${libdir} -lsecuremsg
")
