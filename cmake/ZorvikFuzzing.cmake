# Fuzzing: -DZORVIK_FUZZ=ON with clang builds libFuzzer targets (with AddressSanitizer and
# UndefinedBehaviorSanitizer) instead of the tests and benchmarks of the folders that have
# fuzz targets. The target `zorvik_fuzz` builds them all into <build>/fuzz/. Each fuzz target
# writes <build>/fuzz/<name>.corpus naming its seed folder, which scripts/fuzz uses for a
# short bounded run.
#
# Included from the top-level CMakeLists.txt, so every folder sees the option, the sanitizer
# flags and the two functions below.

option(ZORVIK_FUZZ "Build the libFuzzer targets (needs clang) instead of tests" OFF)
set(ZORVIK_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined)

if(ZORVIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZORVIK_FUZZ needs clang (configure with CC=clang CXX=clang++).")
  endif()
  add_custom_target(zorvik_fuzz)
endif()

# zorvik_fuzz_instrument(<targets...>)
# Compiles the given libraries with coverage for libFuzzer and the sanitizers. Does nothing
# unless ZORVIK_FUZZ is on.
function(zorvik_fuzz_instrument)
  if(NOT ZORVIK_FUZZ)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link ${ZORVIK_FUZZ_SANITIZERS})
  endforeach()
endfunction()

# zorvik_add_fuzz_target(<name> SOURCES <files...> LIBRARIES <targets...> CORPUS <seed folder>)
# Does nothing unless ZORVIK_FUZZ is on.
function(zorvik_add_fuzz_target name)
  if(NOT ZORVIK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${ZORVIK_FUZZ_SANITIZERS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${ZORVIK_FUZZ_SANITIZERS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(zorvik_fuzz ${name})
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.corpus "${ARG_CORPUS}\n")
endfunction()
