# Shared build rules: warning flags, sanitizers, and the one-line helpers that every folder uses
# to declare its library or its test program from the sources it holds.

set(TOLVA_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(TOLVA_WERROR)
  list(APPEND TOLVA_WARNINGS -Werror)
endif()

set(TOLVA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
if(TOLVA_FUZZ)
  list(APPEND TOLVA_SANITIZER_FLAGS -fsanitize=fuzzer-no-link)
endif()

function(tolva_apply_flags target)
  target_compile_options(${target} PRIVATE ${TOLVA_WARNINGS})
  if(TOLVA_SANITIZE)
    target_compile_options(${target} PRIVATE ${TOLVA_SANITIZER_FLAGS})
    target_link_options(${target} PRIVATE ${TOLVA_SANITIZER_FLAGS})
  endif()
endfunction()

# tolva_library(<name> [DEPS <targets>...]) builds a static library from every .cpp in the
# calling folder. Headers are included as "<folder>/<header>.h" relative to core/.
function(tolva_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/core)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  tolva_apply_flags(${name})
  if(TOLVA_SANITIZE)
    target_link_options(${name} INTERFACE ${TOLVA_SANITIZER_FLAGS})
  endif()
endfunction()

# tolva_test(<name> [DEPS <targets>...] [SOURCES <files>...] [RESOURCE_LOCK <names>...]
# [LAUNCHER <command>...]) builds one GoogleTest program from every .cpp in the calling folder (and
# the extra SOURCES) and registers each of its cases with CTest; cases of a program with a
# RESOURCE_LOCK never run at the same time as other cases holding the same lock (a fixed port,
# say); a LAUNCHER runs the program, for the listing of its cases and for each case, with the
# program and its arguments after the launcher's own. Tests find the source tree
# and the built programs through support/paths.h (compile-time paths, overridable by the
# environment).
function(tolva_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES;RESOURCE_LOCK;LAUNCHER" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(locks "")
  if(ARG_RESOURCE_LOCK)
    set(locks RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  add_executable(${name} ${sources} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tolva_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  tolva_apply_flags(${name})
  if(ARG_LAUNCHER)
    # gtest_discover_tests runs the program through this property.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_LAUNCHER}")
  endif()
  # gtest_discover_tests splits list-valued properties, so the environment carries one variable.
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ENVIRONMENT "TOLVA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
               TIMEOUT 120 ${locks}
    DISCOVERY_TIMEOUT 60)
endfunction()
