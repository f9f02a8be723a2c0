# zorvik_add_test(<name> SOURCES <files...> LIBRARIES <targets...> [GUI] [PROGRAM]
#                 [TIMEOUT <seconds>])
# zorvik_add_test(<name> COMMAND <command> [<arguments>...] [GUI] [TIMEOUT <seconds>])
#
# One GoogleTest binary, registered with CTest as one test. Tests run with
# their data folder known as ZORVIK_TEST_DATA (the `data` folder beside the
# test sources, when there is one). GUI tests need a display and a session
# bus; the test script provides both (Xvfb and dbus-run-session). PROGRAM
# tests start the real program: its path is ZORVIK_PROGRAM (see
# testing/program.h), and it is built before them. A test with a main() of its
# own keeps it; the others get GoogleTest's.
#
# The COMMAND form registers a check that is a command rather than a test
# binary (a shell script, `cmake -P`): it passes when the command exits with 0.
# Generator expressions such as $<TARGET_FILE:tool> may name what it checks.
function(zorvik_add_test name)
  cmake_parse_arguments(ARG "GUI;PROGRAM" "TIMEOUT" "SOURCES;LIBRARIES;COMMAND" ${ARGN})
  if(ARG_COMMAND)
    if(ARG_SOURCES OR ARG_LIBRARIES OR ARG_PROGRAM)
      message(FATAL_ERROR "zorvik_add_test(${name}): a COMMAND test has no SOURCES, LIBRARIES or PROGRAM")
    endif()
    add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  else()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
      ZORVIK_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
      ZORVIK_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(ARG_PROGRAM)
      target_compile_definitions(${name} PRIVATE ZORVIK_PROGRAM="$<TARGET_FILE:zorvik-mail>")
      add_dependencies(${name} zorvik-mail)
    endif()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_GUI)
    set_tests_properties(${name} PROPERTIES LABELS gui)
  endif()
endfunction()
