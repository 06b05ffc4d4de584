# Makes LINK a symbolic link to TARGET that names it relative to the link's
# folder, so that it survives a moved prefix and a staged install (DESTDIR).
# Both are absolute paths in the installed tree; DESTDIR, when set, is put
# before LINK only. Run at install time.
foreach(var LINK TARGET)
  if(NOT DEFINED ${var} OR NOT IS_ABSOLUTE "${${var}}")
    message(FATAL_ERROR "RelativeLink.cmake needs ${var} as an absolute path")
  endif()
endforeach()
get_filename_component(folder "${LINK}" DIRECTORY)
file(RELATIVE_PATH relative "${folder}" "${TARGET}")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${folder}")
file(REMOVE "$ENV{DESTDIR}${LINK}")
file(CREATE_LINK "${relative}" "$ENV{DESTDIR}${LINK}" SYMBOLIC)
