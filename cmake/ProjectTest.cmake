# One way to add a GoogleTest program to CTest.
#
#   add_project_test(NAME <target> SOURCES <file>...
#                    [LIBS <library>...]        linked privately, besides test_support
#                    [OWN_MAIN]                 the sources bring main() (links GTest::gtest)
#                    [TIMEOUT <seconds>]        per test case, default 120
#                    [LABELS <label>...]
#                    [ENVIRONMENT <VAR=value>...]
#                    [DEFINITIONS <NAME=value>...]
#                    [DEPENDS <target>...])     built before the tests run (programs they start)
#
# Every case is discovered by name (gtest_discover_tests), without the
# parameter values in its name.
function(add_project_test)
  cmake_parse_arguments(PARSE_ARGV 0 T "OWN_MAIN" "NAME;TIMEOUT"
    "SOURCES;LIBS;LABELS;ENVIRONMENT;DEFINITIONS;DEPENDS")
  if(NOT T_NAME OR NOT T_SOURCES)
    message(FATAL_ERROR "add_project_test: NAME and SOURCES are required")
  endif()
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_project_test(${T_NAME}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()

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
  if(T_ENVIRONMENT)
    list(JOIN T_ENVIRONMENT "\\;" environment)
    list(APPEND properties ENVIRONMENT "${environment}")
  endif()
  gtest_discover_tests(${T_NAME} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
