# Shared build settings for the project's own targets.

# Warnings on our own code only; third-party headers come in as system includes. They are errors where we
# control the compiler (the scripts and CI turn LUMBREVIX_WERROR on); a packager's build with another
# compiler or optimisation level only reports them. GCC 12 at -O3 warns falsely about overlapping copies
# inside libstdc++'s std::string (GCC bug 105329) and about members of temporaries "maybe used
# uninitialized" after inlining: in a Release build those two stay warnings.
function(lumbrevix_warnings target)
  if(LUMBREVIX_WERROR)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_BUILD_TYPE STREQUAL "Release")
      target_compile_options(${target} PRIVATE -Wno-error=restrict -Wno-error=maybe-uninitialized)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  endif()
endfunction()

# A unity build compiles a target's sources in batches, one translation unit per batch, so the standard
# library, GoogleTest, Qt and FFmpeg headers are parsed once per batch instead of once per file: about half
# the compile time of a clean build. File-local names (anonymous namespaces, statics) must then differ
# between the files of one target. Editing one file recompiles its whole batch, so plain builds suit
# incremental work.
function(lumbrevix_unity target)
  if(LUMBREVIX_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${LUMBREVIX_UNITY_BATCH_SIZE})
    # GCC takes an included source for a header and warns about its anonymous-namespace types inside
    # coroutine frames and other classes; in the file's own translation unit that is fine.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

set(LUMBREVIX_SANITIZER_FLAGS "")
if(LUMBREVIX_SANITIZE)
  set(LUMBREVIX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(LUMBREVIX_TSAN)
  set(LUMBREVIX_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(LUMBREVIX_FUZZ)
  # Everything a fuzz target links is instrumented for coverage; only the targets link libFuzzer.
  list(APPEND LUMBREVIX_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
endif()
if(LUMBREVIX_SANITIZER_FLAGS)
  add_compile_options(${LUMBREVIX_SANITIZER_FLAGS})
  add_link_options(${LUMBREVIX_SANITIZER_FLAGS})
endif()

# lumbrevix_library(NAME DIR [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library of every .cpp directly in DIR (tests and fuzz targets excluded). Includes are written
# from the repository root: #include "core/Manifest.h".
function(lumbrevix_library name)
  cmake_parse_arguments(ARG "" "DIR" "PUBLIC_LIBS;PRIVATE_LIBS;SUBDIRS" ${ARGN})
  set(_dir ${ARG_DIR})
  if(NOT _dir)
    set(_dir ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB _sources CONFIGURE_DEPENDS ${_dir}/*.cpp)
  foreach(_sub IN LISTS ARG_SUBDIRS)
    file(GLOB _more CONFIGURE_DEPENDS ${_dir}/${_sub}/*.cpp)
    list(APPEND _sources ${_more})
  endforeach()
  if(NOT _sources)
    # A facility whose first sources have not landed yet: a name others can already link.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  lumbrevix_warnings(${name})
  lumbrevix_unity(${name})
endfunction()

# lumbrevix_tests(NAME [DIR dir | DIRS dir...] LIBS ... [RESOURCE_LOCK name...] [RUN_SERIAL])
# One GoogleTest executable of every *.cpp in DIR (default: ./tests), or in each of DIRS, registered with
# CTest. Tests that share a
# RESOURCE_LOCK ("x11-display" for tests that map windows on the test display, "sound-server" for the one
# sound server of with-test-services.sh) never run at the same time. RUN_SERIAL tests run with no other
# test beside them: real-time capture with encoding must not share a small machine's cores.
function(lumbrevix_tests name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "DIR;TIMEOUT" "DIRS;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  if(NOT LUMBREVIX_TESTS)
    return()
  endif()
  set(_dirs ${ARG_DIR} ${ARG_DIRS})
  if(NOT _dirs)
    set(_dirs ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  endif()
  set(_sources "")
  foreach(_dir IN LISTS _dirs)
    file(GLOB _more CONFIGURE_DEPENDS ${_dir}/*.cpp)
    list(APPEND _sources ${_more})
  endforeach()
  if(NOT _sources)
    return()
  endif()
  add_executable(${name} ${_sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE LUMBREVIX_TEST_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    LUMBREVIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  lumbrevix_warnings(${name})
  lumbrevix_unity(${name})
  set(_timeout ${ARG_TIMEOUT})
  if(NOT _timeout)
    set(_timeout 300)
  endif()
  # Empty values vanish from a list, so only the properties that are set go in.
  set(_properties TIMEOUT ${_timeout})
  if(ARG_LABELS)
    list(APPEND _properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RUN_SERIAL)
    list(APPEND _properties RUN_SERIAL TRUE)
  endif()
  list(LENGTH ARG_RESOURCE_LOCK _lockCount)
  if(_lockCount EQUAL 1)
    list(APPEND _properties RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${_properties})
  if(_lockCount GREATER 1)
    # A list does not survive the discovery's property passing.
    lumbrevix_test_locks(${name} ".*" ${ARG_RESOURCE_LOCK})
  endif()
endfunction()

# lumbrevix_test_locks(NAME REGEX lock...): the discovered tests of the test executable NAME whose names
# match REGEX hold these locks in place of the executable's own (list them all). For the few cases of an
# executable that use a shared service the others leave alone. Call it after lumbrevix_tests(NAME ...):
# CTest reads the script after the discovered list.
function(lumbrevix_test_locks name regex)
  if(NOT TARGET ${name})
    return()
  endif()
  # Named by a hash of the pattern: a long list of test groups would make too long a file name.
  string(MD5 _suffix "${regex}")
  set(_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_locks_${_suffix}.cmake)
  file(WRITE ${_script} "foreach(_t IN LISTS ${name}_TESTS)\n"
    "  if(_t MATCHES \"${regex}\")\n"
    "    set_tests_properties(\"\${_t}\" PROPERTIES RESOURCE_LOCK \"${ARGN}\")\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_script})
endfunction()

# lumbrevix_test_environment(NAME VAR=VALUE...): the discovered tests of the test executable NAME run with
# these environment variables (for settings a library reads when it is loaded, before any test code runs).
function(lumbrevix_test_environment name)
  if(NOT TARGET ${name})
    return()
  endif()
  set(_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake)
  file(WRITE ${_script} "foreach(_t IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${_t}\" PROPERTIES ENVIRONMENT \"${ARGN}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_script})
endfunction()

# lumbrevix_fuzzer(NAME SOURCE LIBS ...): a libFuzzer target, built only with LUMBREVIX_FUZZ and clang.
function(lumbrevix_fuzzer name source)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(NOT LUMBREVIX_FUZZ)
    return()
  endif()
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
endfunction()
