# Checks on values that install scripts write into files (included by
# DesktopEntry.cmake and PkgConfigFile.cmake, in script mode or at install time).

# Stops with "<message>: <value>" when the value holds a control character
# (1 to 31, or 127): no file format written from it can carry one whole.
function(refuse_control_characters value message)
  string(ASCII 1 first)
  string(ASCII 31 last)
  string(ASCII 127 delete)
  if(value MATCHES "[${first}-${last}${delete}]")
    message(FATAL_ERROR "${message}: ${value}")
  endif()
endfunction()
