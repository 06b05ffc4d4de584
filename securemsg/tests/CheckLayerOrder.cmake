# The library's layers only look down. Run as a script:
#
#   cmake -DROOT=<securemsg folder> -DLAYERS=<layer,layer,...> -P CheckLayerOrder.cmake
#
# LAYERS is the order of securemsg/CMakeLists.txt (securemsg_layers), lowest
# first, joined with commas; it holds the layer factory/ and ends with the
# top layer, the plain C functions. Every source of a layer is read: every
# kind (.cpp .cc .c .h .hpp .inc .ipp ...) in its folder and in all its
# subfolders but tests/. Comments do not count. The check reports
#  - an include of a header of a later layer, however it is written: a path
#    from the library's folder ("message/X.h"), or one relative to the
#    including file ("../message/X.h", "X.h" beside it), resolved as the
#    compiler does;
#  - a concrete instance creator (a class derived from TypV2InstanceCreator)
#    named in code of a layer below factory/: those layers receive the
#    abstract creator from their caller;
#  - a plain function defined below the top layer: an extern "C" definition
#    (a function body, an initialized object or an extern "C" block) or
#    SECUREMSG_API outside the top layer's folder;
#  - a folder that holds sources without being a layer, or a source beside
#    the layers' folders (they would escape the check). include/ (the public
#    headers) and tests/ are no layers.
#
# With -DPLANT=<planting> -DWORK=<scratch folder>, the script checks itself
# instead: it copies the library to WORK, plants one fault there and passes
# only when the check then reports exactly that fault. The plantings are
# listed at the end of this file.

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT OR NOT LAYERS)
  message(FATAL_ERROR "CheckLayerOrder: ROOT and LAYERS are required")
endif()
string(REPLACE "," ";" layers "${LAYERS}")
set(factory_layer factory)
list(GET layers -1 top_layer)
set(source_extensions c cc cpp cxx c++ h hh hpp hxx h++ inc ipp tpp ixx)

set(nl "\n")
set(blank "[ \t\r${nl}]")
# A string or character literal, or a comment: whichever begins first.
string(CONCAT literal_or_comment
  [=["([^"\\]=] "${nl}" [=[]|\\.)*"|'([^'\\]=] "${nl}" [=[]|\\.)*']=]
  [=[|//[^]=] "${nl}" [=[]*|/\*([^*]|\*+[^*/])*\*+/]=])

# The sources of a folder, every kind at every depth, except under tests/.
function(sources_below root folder out)
  set(patterns "")
  foreach(extension IN LISTS source_extensions)
    list(APPEND patterns "${root}/${folder}/*.${extension}")
  endforeach()
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${root}" ${patterns})
  list(FILTER found EXCLUDE REGEX "(^|/)tests/")
  list(SORT found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The text of a source without its comments (literals kept), and without
# comments and literals.
function(read_code path code_out bare_out)
  file(READ "${path}" rest)
  set(code "")
  set(bare "")
  while(TRUE)
    string(REGEX MATCH "${literal_or_comment}" token "${rest}")
    if(token STREQUAL "")
      break()
    endif()
    string(FIND "${rest}" "${token}" at)
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(LENGTH "${token}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
    string(APPEND bare "${before} ")
    if(token MATCHES "^[\"']")
      string(APPEND code "${before}${token}")
    else()
      string(APPEND code "${before} ")
    endif()
  endwhile()
  set(${code_out} "${code}${rest}" PARENT_SCOPE)
  set(${bare_out} "${bare}${rest}" PARENT_SCOPE)
endfunction()

# The path, relative to root, of the header that an include names, as the
# compiler finds it: a quoted name beside the including file first, then in
# the library's folder and in include/. A header that is not there is taken
# where its name puts it.
function(resolve_include root source written quoted out)
  get_filename_component(folder "${root}/${source}" DIRECTORY)
  set(candidates "${root}/${written}" "${root}/include/${written}")
  if(quoted)
    list(PREPEND candidates "${folder}/${written}")
  endif()
  set(resolved "")
  foreach(candidate IN LISTS candidates)
    if(EXISTS "${candidate}" AND NOT IS_DIRECTORY "${candidate}")
      set(resolved "${candidate}")
      break()
    endif()
  endforeach()
  if(NOT resolved)
    if(quoted AND written MATCHES "^\\.\\.?/")
      set(resolved "${folder}/${written}")
    else()
      set(resolved "${root}/${written}")
    endif()
  endif()
  cmake_path(NORMAL_PATH resolved)
  cmake_path(RELATIVE_PATH resolved BASE_DIRECTORY "${root}" OUTPUT_VARIABLE relative)
  set(${out} "${relative}" PARENT_SCOPE)
endfunction()

# The concrete instance creators: the classes of the layers derived, at any
# depth, from TypV2InstanceCreator.
function(concrete_creators root out)
  set(sources "")
  foreach(layer IN LISTS layers)
    sources_below("${root}" "${layer}" found)
    list(APPEND sources ${found})
  endforeach()
  set(bases TypV2InstanceCreator)
  set(derived "")
  foreach(source IN LISTS sources)
    read_code("${root}/${source}" code bare)
    string(REGEX MATCHALL
      "(class|struct)${blank}+[A-Za-z_][A-Za-z0-9_]*${blank}*(final${blank}*)?:${blank}*(public|protected|private)?${blank}*[A-Za-z_][A-Za-z0-9_]*"
      declarations "${bare}")
    foreach(declaration IN LISTS declarations)
      string(REGEX MATCH "^(class|struct)${blank}+([A-Za-z_][A-Za-z0-9_]*).*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)$" _
        "${declaration}")
      list(APPEND derived "${CMAKE_MATCH_2}:${CMAKE_MATCH_3}")
    endforeach()
  endforeach()
  set(creators "")
  set(grown TRUE)
  while(grown)
    set(grown FALSE)
    foreach(pair IN LISTS derived)
      string(REPLACE ":" ";" pair "${pair}")
      list(GET pair 0 name)
      list(GET pair 1 base)
      if(base IN_LIST bases AND NOT name IN_LIST creators)
        list(APPEND creators "${name}")
        list(APPEND bases "${name}")
        set(grown TRUE)
      endif()
    endforeach()
  endwhile()
  set(${out} "${creators}" PARENT_SCOPE)
endfunction()

# Appends one line per finding to the variable named by out.
function(check_layers root out)
  set(findings "")
  list(FIND layers "${factory_layer}" factory_level)
  if(factory_level LESS 0)
    list(APPEND findings "the layer list has no ${factory_layer}/")
  endif()

  file(GLOB entries LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
  foreach(entry IN LISTS entries)
    if(NOT IS_DIRECTORY "${root}/${entry}")
      if(entry MATCHES "\\.([^.]+)$" AND CMAKE_MATCH_1 IN_LIST source_extensions)
        list(APPEND findings "${entry} lies outside every layer")
      endif()
    elseif(NOT entry STREQUAL "include" AND NOT entry STREQUAL "tests" AND NOT entry IN_LIST layers)
      sources_below("${root}" "${entry}" stray)
      if(stray)
        list(APPEND findings "${entry}/ holds library sources but is not in the layer list")
      endif()
    endif()
  endforeach()

  concrete_creators("${root}" creators)
  if(NOT creators)
    list(APPEND findings "no layer declares a concrete instance creator (a class derived from TypV2InstanceCreator)")
  endif()

  set(checked 0)
  list(LENGTH layers count)
  math(EXPR last "${count} - 1")
  foreach(level RANGE ${last})
    list(GET layers ${level} layer)
    if(NOT IS_DIRECTORY "${root}/${layer}")
      list(APPEND findings "layer ${layer}/ has no folder")
      continue()
    endif()
    sources_below("${root}" "${layer}" sources)
    foreach(source IN LISTS sources)
      math(EXPR checked "${checked} + 1")
      read_code("${root}/${source}" code bare)

      string(REGEX MATCHALL "(^|${nl})[ \t]*#[ \t]*include[ \t]*[<\"][^>\"${nl}]*[>\"]" includes "${code}")
      foreach(line IN LISTS includes)
        string(REGEX MATCH "include[ \t]*([<\"])([^>\"]*)" _ "${line}")
        set(written "${CMAKE_MATCH_2}")
        set(quoted FALSE)
        if(CMAKE_MATCH_1 STREQUAL "\"")
          set(quoted TRUE)
        endif()
        resolve_include("${root}" "${source}" "${written}" ${quoted} header)
        if(NOT header MATCHES "^([A-Za-z0-9_]+)/")
          continue()
        endif()
        set(folder "${CMAKE_MATCH_1}")
        list(FIND layers "${folder}" target)
        if(target GREATER level)
          if(written STREQUAL header)
            list(APPEND findings "${source} includes ${written} of the higher layer ${folder}/")
          else()
            list(APPEND findings "${source} includes ${written} (${header}) of the higher layer ${folder}/")
          endif()
        endif()
      endforeach()

      if(level LESS factory_level)
        foreach(creator IN LISTS creators)
          if(bare MATCHES "(^|[^A-Za-z0-9_])${creator}([^A-Za-z0-9_]|$)")
            list(APPEND findings "${source} names the concrete instance creator ${creator} below ${factory_layer}/")
          endif()
        endforeach()
      endif()

      if(NOT layer STREQUAL top_layer)
        if(code MATCHES "extern${blank}*\"C\"[^;{=]*[{=]" OR bare MATCHES "(^|[^A-Za-z0-9_])SECUREMSG_API([^A-Za-z0-9_]|$)")
          list(APPEND findings
            "${source} defines a plain function (extern \"C\" or SECUREMSG_API) below the top layer ${top_layer}/")
        endif()
      endif()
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
  message(STATUS "Layer order kept by ${findings_checked} sources")
  return()
endif()

# The plantings: a file of the scratch copy, the text added to its end (the
# file is made when it is new) and the one finding it must give.
set(planted_file "")
function(planting name file text expected)
  if(PLANT STREQUAL name)
    set(planted_file "${file}" PARENT_SCOPE)
    set(planted_text "${text}" PARENT_SCOPE)
    set(expected "${expected}" PARENT_SCOPE)
  endif()
endfunction()
# The include that once ran upward: the block tree reaching into the message
# layer; then the same written as a path relative to the including file.
planting(upward-include blocks/TypV2BlockCell.cpp
  "#include \"message/TypV2CryptoInterface.h\"\n"
  "blocks/TypV2BlockCell.cpp includes message/TypV2CryptoInterface.h of the higher layer message/")
planting(relative-include core/TypV2Utils.cpp
  "#include \"../message/TypV2CryptoInterface.h\"\n"
  "core/TypV2Utils.cpp includes ../message/TypV2CryptoInterface.h (message/TypV2CryptoInterface.h) of the higher layer message/")
planting(subfolder-header core/detail/Planted.h
  "#pragma once\n#include \"blocks/TypV2BlockCell.h\"\n"
  "core/detail/Planted.h includes blocks/TypV2BlockCell.h of the higher layer blocks/")
planting(inc-file keys/Planted.inc
  "#include \"mime/MailText.h\"\n"
  "keys/Planted.inc includes mime/MailText.h of the higher layer mime/")
# Named in a comment and in a text it does not count; made in code it does.
string(CONCAT creator_text "// Not TypV2InstanceCreatorUnix here.\n/* nor TypV2InstanceCreatorUnix */\n"
  "static const char* const kPlantedName = \"TypV2InstanceCreatorUnix\";\n"
  "static TypV2InstanceCreatorRorozorizaravUnix plantedCreator;\n")
planting(concrete-creator mime/MimeParts.cpp "${creator_text}"
  "mime/MimeParts.cpp names the concrete instance creator TypV2InstanceCreatorRorozorizaravUnix below factory/")
# A plain function moved back below the factory, beside the work it calls.
planting(plain-function core/LibraryLog.cpp
  "extern \"C\" void Zor2activateLog(const char* folder) { librarylog::activate(folder); }\n"
  "core/LibraryLog.cpp defines a plain function (extern \"C\" or SECUREMSG_API) below the top layer plain/")
if(NOT planted_file)
  message(FATAL_ERROR "CheckLayerOrder: unknown planting ${PLANT}")
endif()

if(NOT WORK)
  message(FATAL_ERROR "CheckLayerOrder: PLANT needs WORK")
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
foreach(folder IN LISTS layers ITEMS include)
  file(COPY "${ROOT}/${folder}" DESTINATION "${WORK}" PATTERN "tests" EXCLUDE)
endforeach()
get_filename_component(planted_folder "${WORK}/${planted_file}" DIRECTORY)
if(NOT IS_DIRECTORY "${planted_folder}")
  file(MAKE_DIRECTORY "${planted_folder}")
endif()
file(APPEND "${WORK}/${planted_file}" "\n${planted_text}")
check_layers("${WORK}" findings)
file(REMOVE_RECURSE "${WORK}")
if(NOT findings STREQUAL expected)
  list(JOIN findings "\n  " text)
  message(FATAL_ERROR "The planted ${PLANT} was not reported alone. Expected:\n  ${expected}\nReported:\n  ${text}")
endif()
message(STATUS "Planted ${PLANT} reported: ${expected}")
