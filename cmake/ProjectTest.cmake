# One way to add a GoogleTest program to CTest.
#
#   add_project_test(NAME <target> SOURCES <file>...
#                    [LIBS <library>...]        linked privately, besides test_support
#                    [OWN_MAIN]                 the sources bring main() (links GTest::gtest)
#                    [TIMEOUT <seconds>]        per test case, default 300 (three times
#                                               that in a sanitizer build)
#                    [PROCESSORS <n>]           cores one case keeps busy (ctest -j counts them)
#                    [RESOURCE_LOCK <name>...]  cases holding the same name never run at once
#                    [LABELS <label>...]
#                    [ENVIRONMENT <VAR=value>...]
#                    [DEFINITIONS <NAME=value>...]
#                    [DEPENDS <target>...])     built before the tests run (programs they start)
#
# Every case is discovered by name (gtest_discover_tests), without the
# parameter values in its name.
#
# CTest's time limit, like every deadline of the tests, only catches a hang;
# the sanitizers make everything slower, so a sanitizer build triples it.
# project_test_timeout(<variable> <seconds>) gives the limit to set for a test
# registered with add_test.
function(project_test_timeout variable seconds)
  if(KEYFETCH_SANITIZE)
    math(EXPR seconds "${seconds} * 3")
  endif()
  set(${variable} ${seconds} PARENT_SCOPE)
endfunction()

function(add_project_test)
  cmake_parse_arguments(PARSE_ARGV 0 T "OWN_MAIN" "NAME;TIMEOUT;PROCESSORS"
    "SOURCES;LIBS;LABELS;ENVIRONMENT;DEFINITIONS;DEPENDS;RESOURCE_LOCK")
  if(NOT T_NAME OR NOT T_SOURCES)
    message(FATAL_ERROR "add_project_test: NAME and SOURCES are required")
  endif()
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_project_test(${T_NAME}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  project_test_timeout(T_TIMEOUT ${T_TIMEOUT})

  add_executable(${T_NAME} ${T_SOURCES})
  if(T_OWN_MAIN)
    set(main GTest::gtest)
  else()
    set(main GTest::gtest_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} test_support ${main})
  if(T_DEFINITIONS)
    target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()

  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(JOIN T_LABELS "\\;" labels)
    list(APPEND properties LABELS "${labels}")
  endif()
  if(T_PROCESSORS)
    list(APPEND properties PROCESSORS ${T_PROCESSORS})
  endif()
  if(T_RESOURCE_LOCK)
    list(JOIN T_RESOURCE_LOCK "\\;" locks)
    list(APPEND properties RESOURCE_LOCK "${locks}")
  endif()
  if(T_ENVIRONMENT)
    list(JOIN T_ENVIRONMENT "\\;" environment)
    list(APPEND properties ENVIRONMENT "${environment}")
  endif()
  gtest_discover_tests(${T_NAME} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 300 PROPERTIES ${properties})
endfunction()
