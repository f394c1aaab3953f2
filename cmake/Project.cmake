# Shared build rules: warnings, sanitizers, ccache, and the helpers that declare a library and its tests.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -Wshadow -Wconversion -Wnon-virtual-dtor -Woverloaded-virtual)
# Warnings are errors in every build, so that a slip fails CI instead of scrolling past.
option(KEST_WERROR "Treat warnings as errors" ON)
if(KEST_WERROR)
  add_compile_options(-Werror)
endif()
# Line tables are enough for backtraces and sanitizer reports; full debug information made every
# compile a third slower and the build folders several gigabytes larger. KEST_FULL_DEBUG_INFO=ON for a
# debugger session.
option(KEST_FULL_DEBUG_INFO "Full debug information instead of line tables" OFF)
if(NOT KEST_FULL_DEBUG_INFO)
  add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
endif()
# lld links the large test binaries three to four times faster than the default linker, which a cold
# build on two cores feels over some two hundred links; where it is missing the default stays.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" KEST_HAVE_LLD)
option(KEST_LLD "Link with lld" ${KEST_HAVE_LLD})
if(KEST_LLD)
  add_link_options(-fuse-ld=lld)
endif()
if(KEST_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
# ThreadSanitizer cannot share a process with AddressSanitizer, so it has a build folder of its own
# (`make tsan`), which builds only target kest_threads_tests: the test binaries with tests labelled
# `threads` and the programs those tests start.
option(KEST_TSAN "Build with ThreadSanitizer" OFF)
if(KEST_TSAN)
  if(KEST_SANITIZE)
    message(FATAL_ERROR "KEST_TSAN and KEST_SANITIZE exclude each other; use a build folder for each")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Process starts that ThreadSanitizer can follow (see the file), in every program.
  add_library(kest_tsan_process_start OBJECT ${CMAKE_CURRENT_LIST_DIR}/tsan_process_start.c)
  link_libraries("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:kest_tsan_process_start>")
endif()

option(KEST_UNITY_TESTS "Compile test files in batches" ON)
option(KEST_UNITY_SOURCES "Compile library files in batches" ON)

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)

# kest_library(<name> <sources...>): one static library per folder of src/; headers are included as
# "<folder>/<file>.h" from src/.
function(kest_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY KEST_LIBRARIES ${name})
endfunction()

# kest_batch_sources(<library>): compile the library's files in batches of eight, which parse the shared
# kernel headers once instead of eight times (KEST_UNITY_SOURCES=OFF compiles them one by one). A file whose
# file-local names clash with another's is kept out with SKIP_UNITY_BUILD_INCLUSION in its CMakeLists.txt.
# The Qt window libraries stay file by file: each of their files has its own small text helpers.
function(kest_batch_sources name)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${KEST_UNITY_SOURCES} UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# The precompiled header the test binaries share, compiled with their options (see kest_test_binary).
add_library(kest_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
target_link_libraries(kest_test_pch PRIVATE GTest::gtest GTest::gmock)
target_compile_options(kest_test_pch PRIVATE -O0 -Wno-subobject-linkage -fPIC)
target_precompile_headers(kest_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <memory>
                          <functional>)

# kest_tests(<library> <sources...>): the library's tests in their own executable, named in ctest as
# "<library>.<suite>.<test>". Tests find their fixtures through KEST_TEST_DATA.
function(kest_tests lib)
  kest_test_binary(${lib}_tests ${lib} ${ARGN})
endfunction()

# kest_test_binary(<executable> <library> <sources...>): a further test executable of a library, for
# tests that need a process of their own (e.g. the programs' real registrations); same ctest prefix.
function(kest_test_binary exe lib)
  add_executable(${exe} ${ARGN})
  target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${exe} PRIVATE ${lib} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${exe} PRIVATE KEST_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  # Test code is compiled without optimisation (the libraries under test keep theirs): optimising large
  # test bodies was most of the build's time. GoogleTest's headers are parsed once per binary.
  target_compile_options(${exe} PRIVATE -O0)
  # Test files share their GoogleTest instantiations when compiled in batches.
  # A file whose file-local names clash with another's is kept out with SKIP_UNITY_BUILD_INCLUSION. A
  # fixture in an unnamed namespace is fine there: the warning about it is meant for headers.
  set_target_properties(${exe} PROPERTIES UNITY_BUILD ${KEST_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 8)
  target_compile_options(${exe} PRIVATE -Wno-subobject-linkage -fPIC)
  # One precompiled GoogleTest header for every test binary: building it per binary was a fifth of a cold
  # build. Position-independent code everywhere, because Qt asks it of the binaries that use Qt and a
  # precompiled header serves only code compiled the same way.
  target_precompile_headers(${exe} REUSE_FROM kest_test_pch)
  gtest_discover_tests(${exe}
    TEST_PREFIX "${lib}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    # One value per property: gtest_discover_tests splits a list-valued one and reads the rest of the
    # list as further properties, which lost the timeout. Tests take KEST_TEST_DATA from the definition.
    PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 300)
endfunction()

# Test labels. gtest_discover_tests (PRE_TEST) lists a binary's tests only when ctest reads the build
# folder, so no test exists by name at configure time and its PROPERTIES reach every test of the binary
# alike. A label for some tests of a binary is therefore given by a script that ctest includes after the
# discovery script: it walks the discovered names (the list <executable>_TESTS) and labels those that match.
# set_tests_properties replaces a test's labels, so every label of a discovered test goes through here,
# none through gtest_discover_tests' PROPERTIES; the rules of one binary make one script.
#
# kest_test_labels(<executable> <label> <pattern>...): the label for the tests of <executable> whose
# GoogleTest name (Suite.Test, e.g. "Paths/ExecPaths.TwoThreadsRunAtOnce/Native"; the ctest prefix
# "<library>." left off) matches one of the patterns, written as for --gtest_filter: `*` any text, `?` one
# character, the rest literal ("ProjectLock.*", "*/ExecPaths.TwoThreadsRunAtOnce/*"). Call it in the
# folder that declares the binary, after its tests are discovered.
function(kest_test_labels exe label)
  if(NOT ARGN)
    message(FATAL_ERROR "kest_test_labels(${exe} ${label}): no pattern")
  endif()
  get_property(rules TARGET ${exe} PROPERTY KEST_LABEL_RULES)
  get_property(checks TARGET ${exe} PROPERTY KEST_LABEL_CHECKS)
  foreach(pattern IN LISTS ARGN)
    string(MD5 id "${label} ${pattern}")
    string(REGEX REPLACE "([][+.^$()|\\{}])" "\\\\\\1" regex "${pattern}")
    string(REPLACE "*" ".*" regex "${regex}")
    string(REPLACE "?" "." regex "${regex}")
    string(APPEND rules "  if(_name MATCHES [==[^[^.]+\\.(${regex})$]==])\n"
           "    list(APPEND _labels ${label})\n    set(_hit_${id} 1)\n  endif()\n")
    # A pattern that no longer names a test (a renamed one) would drop it from its label unseen.
    string(APPEND checks "if(${exe}_TESTS AND NOT _hit_${id})\n"
           "  message(WARNING [==[${exe}: no test matches \"${pattern}\" for label ${label}]==])\nendif()\n")
  endforeach()
  set_property(TARGET ${exe} PROPERTY KEST_LABEL_RULES "${rules}")
  set_property(TARGET ${exe} PROPERTY KEST_LABEL_CHECKS "${checks}")
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${exe}_labels.cmake")
  file(WRITE "${script}"
       "# Labels of the discovered tests of ${exe} (kest_test_labels in cmake/Project.cmake).\n"
       "foreach(_name IN LISTS ${exe}_TESTS)\n  set(_labels)\n${rules}"
       "  if(_labels)\n    list(REMOVE_DUPLICATES _labels)\n"
       "    set_tests_properties(\"\${_name}\" PROPERTIES LABELS \"\${_labels}\")\n  endif()\nendforeach()\n${checks}")
  get_property(included DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  if(NOT script IN_LIST included)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
endfunction()

# kest_thread_tests(<executable> <pattern>...): label `threads` the tests that run more than one thread
# for real (threads of their own or started by the code under test, or programs started as processes
# that run threads), and build <executable> in the thread-sanitizer build, whose `make tsan` runs them.
# There the binary is compiled from its support sources and those of its test files (*_test.cpp) that
# define a test the patterns name, found by their TEST...(Suite, Name) lines: a binary with a few such
# tests among many costs a few files, not all. A pattern that names no test there fails the configure
# step.
add_custom_target(kest_threads_tests)
function(kest_thread_tests exe)
  kest_test_labels(${exe} threads ${ARGN})
  add_dependencies(kest_threads_tests ${exe})
  if(KEST_TSAN)
    kest_keep_thread_test_files(${exe} ${ARGN})
  endif()
endfunction()

# The regular expression that finds the definition of a test the pattern names in a test file.
function(kest_test_definition_regex pattern out)
  set(word "[A-Za-z0-9_]")
  if(pattern MATCHES "^([^.]*)\\.(.*)$")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
  else()
    set(suite "*")
    set(name "*")
  endif()
  string(REGEX REPLACE "^.*/" "" suite "${suite}")  # the instantiation's prefix of a parameterised suite
  string(REGEX REPLACE "/.*$" "" name "${name}")    # and its parameter's suffix
  foreach(part suite name)
    string(REPLACE "*" "${word}*" ${part} "${${part}}")
    string(REPLACE "?" "${word}" ${part} "${${part}}")
  endforeach()
  set(space "[ \t\r\n]*")
  set(${out} "TEST(_F|_P)?\\(${space}${suite}${space},${space}${name}${space}\\)" PARENT_SCOPE)
endfunction()

function(kest_keep_thread_test_files exe)
  get_property(all TARGET ${exe} PROPERTY KEST_ALL_SOURCES)
  if(NOT all)
    get_property(all TARGET ${exe} PROPERTY SOURCES)
    set_property(TARGET ${exe} PROPERTY KEST_ALL_SOURCES "${all}")
  endif()
  set_property(TARGET ${exe} APPEND PROPERTY KEST_THREAD_PATTERNS ${ARGN})
  get_property(patterns TARGET ${exe} PROPERTY KEST_THREAD_PATTERNS)
  set(kept)
  set(found)
  foreach(source IN LISTS all)
    if(NOT source MATCHES "_test\\.cpp$")
      list(APPEND kept "${source}")
      continue()
    endif()
    get_filename_component(path "${source}" ABSOLUTE)
    file(READ "${path}" text)
    foreach(pattern IN LISTS patterns)
      kest_test_definition_regex("${pattern}" regex)
      if(text MATCHES "${regex}")
        list(APPEND kept "${source}")
        list(APPEND found "${pattern}")
      endif()
    endforeach()
  endforeach()
  foreach(pattern IN LISTS patterns)
    if(NOT pattern IN_LIST found)
      message(FATAL_ERROR "kest_thread_tests(${exe}): no test file defines a test named by \"${pattern}\"")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES kept)
  set_property(TARGET ${exe} PROPERTY SOURCES "${kept}")
endfunction()
