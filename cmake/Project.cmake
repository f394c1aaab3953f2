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
if(KEST_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

option(KEST_UNITY_TESTS "Compile test files in batches" ON)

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
  target_compile_options(${exe} PRIVATE -Wno-subobject-linkage)
  target_precompile_headers(${exe} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <memory>
                            <functional>)
  gtest_discover_tests(${exe}
    TEST_PREFIX "${lib}."
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KEST_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data"
               TIMEOUT 300)
endfunction()
