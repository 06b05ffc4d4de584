# The library's layers may include headers of their own layer and of lower
# ones only. Run as a script:
#
#   cmake -DROOT=<securemsg folder> -DLAYERS=<layer,layer,...> -P CheckLayerIncludes.cmake
#
# LAYERS is the order of securemsg/CMakeLists.txt (securemsg_layers), lowest
# first, joined with commas. Every source and header directly inside a layer's
# folder is read; an include "<folder>/..." of a later layer is reported, and
# so is a folder that holds sources without being a layer (it would escape
# the check). include/ (the public headers) and tests/ are no layers.
#
# With -DPLANT=<layer file>:<header> -DWORK=<scratch folder>, the script checks
# itself instead: it copies the layers to WORK, adds that include to that file
# and passes only when the check then reports exactly that include.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT OR NOT LAYERS)
  message(FATAL_ERROR "CheckLayerIncludes: ROOT and LAYERS are required")
endif()
string(REPLACE "," ";" layers "${LAYERS}")

# Appends one line per finding to the variable named by out.
function(check_layers root out)
  set(findings "")
  file(GLOB entries LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${root}/${entry}" AND NOT entry STREQUAL "include" AND NOT entry STREQUAL "tests"
       AND NOT entry IN_LIST layers)
      file(GLOB stray "${root}/${entry}/*.cpp" "${root}/${entry}/*.h")
      if(stray)
        list(APPEND findings "${entry}/ holds library sources but is not in the layer list")
      endif()
    endif()
  endforeach()

  set(checked 0)
  list(LENGTH layers count)
  math(EXPR last "${count} - 1")
  foreach(level RANGE ${last})
    list(GET layers ${level} layer)
    if(NOT IS_DIRECTORY "${root}/${layer}")
      list(APPEND findings "layer ${layer}/ has no folder")
      continue()
    endif()
    file(GLOB sources RELATIVE "${root}" "${root}/${layer}/*.cpp" "${root}/${layer}/*.h")
    list(SORT sources)
    foreach(source IN LISTS sources)
      math(EXPR checked "${checked} + 1")
      file(STRINGS "${root}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
      foreach(line IN LISTS includes)
        if(line MATCHES "include[ \t]*[<\"]([A-Za-z0-9_]+)/([^>\"]*)")
          set(folder "${CMAKE_MATCH_1}")
          set(header "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}")
          list(FIND layers "${folder}" target)
          if(target GREATER level)
            list(APPEND findings "${source} includes ${header} of the higher layer ${folder}/")
          endif()
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(checked EQUAL 0)
    list(APPEND findings "no source found under ${root}")
  endif()
  set(${out} "${findings}" PARENT_SCOPE)
  set(${out}_checked ${checked} PARENT_SCOPE)
endfunction()

if(NOT PLANT)
  check_layers("${ROOT}" findings)
  if(findings)
    list(JOIN findings "\n  " text)
    message(FATAL_ERROR "Layer order broken:\n  ${text}")
  endif()
  message(STATUS "Layer order kept by ${findings_checked} sources and headers")
  return()
endif()

if(NOT WORK)
  message(FATAL_ERROR "CheckLayerIncludes: PLANT needs WORK")
endif()
if(NOT PLANT MATCHES "^([^:]+):(.+)$")
  message(FATAL_ERROR "CheckLayerIncludes: PLANT is <file>:<header>")
endif()
set(planted_file "${CMAKE_MATCH_1}")
set(planted_header "${CMAKE_MATCH_2}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
foreach(layer IN LISTS layers)
  file(COPY "${ROOT}/${layer}" DESTINATION "${WORK}" PATTERN "tests" EXCLUDE)
endforeach()
if(NOT EXISTS "${WORK}/${planted_file}")
  message(FATAL_ERROR "CheckLayerIncludes: ${planted_file} does not exist")
endif()
file(APPEND "${WORK}/${planted_file}" "#include \"${planted_header}\"\n")
check_layers("${WORK}" findings)
file(REMOVE_RECURSE "${WORK}")
string(REGEX MATCH "^[^/]+" planted_folder "${planted_header}")
set(expected "${planted_file} includes ${planted_header} of the higher layer ${planted_folder}/")
if(NOT findings STREQUAL expected)
  list(JOIN findings "\n  " text)
  message(FATAL_ERROR "The planted include was not reported alone. Expected:\n  ${expected}\nReported:\n  ${text}")
endif()
message(STATUS "Planted include reported: ${expected}")
