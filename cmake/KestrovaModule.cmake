# One call declares a module: its library from include/ and src/, and its test
# executable from tests/.
#
# kestrova_module(NAME <target>
#   [DIR <folder>]                 module folder (default: the calling folder)
#   [SOURCES <files>...]           default: every .cpp under <DIR>/src; an empty
#                                  SOURCES list (given but empty) means none
#   [INCLUDE_DIRS <folders>...]    default: <DIR>/include
#   [DEPENDS <targets>...]         public link dependencies
#   [PRIVATE_DEPENDS <targets>...]
#   [TESTS <files>...]             default: every .cpp under <DIR>/tests; an empty
#                                  TESTS list means no test executable
#   [TEST_DATA_DIR <folder>]       default: <DIR>/tests/data
#   [TEST_DEPENDS <targets>...]
#   [TEST_OWN_MAIN]                tests bring their own main() (e.g. to make a QCoreApplication)
#   [TEST_LABELS <labels>...]
#   [NO_TESTS])
#
# A module without sources becomes an interface target; the first code put in
# src/ turns it into a static library without touching its CMakeLists.txt.
function(kestrova_module)
  cmake_parse_arguments(M "NO_TESTS;TEST_OWN_MAIN" "NAME;DIR;TEST_DATA_DIR"
    "SOURCES;INCLUDE_DIRS;DEPENDS;PRIVATE_DEPENDS;TESTS;TEST_DEPENDS;TEST_LABELS" ${ARGN})
  if(NOT M_NAME)
    message(FATAL_ERROR "kestrova_module: NAME is required")
  endif()
  if(NOT M_DIR)
    set(M_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  # A layer of a multi-layer module passes its own (possibly empty) file lists.
  if(NOT DEFINED M_SOURCES AND NOT "SOURCES" IN_LIST M_KEYWORDS_MISSING_VALUES)
    file(GLOB_RECURSE M_SOURCES CONFIGURE_DEPENDS "${M_DIR}/src/*.cpp" "${M_DIR}/src/*.c")
  endif()
  if(NOT M_INCLUDE_DIRS)
    set(M_INCLUDE_DIRS "${M_DIR}/include")
  endif()

  if(M_SOURCES)
    add_library(${M_NAME} STATIC ${M_SOURCES})
    target_include_directories(${M_NAME} PUBLIC ${M_INCLUDE_DIRS})
    target_link_libraries(${M_NAME} PUBLIC ${M_DEPENDS} PRIVATE ${M_PRIVATE_DEPENDS})
  else()
    add_library(${M_NAME} INTERFACE)
    target_include_directories(${M_NAME} INTERFACE ${M_INCLUDE_DIRS})
    target_link_libraries(${M_NAME} INTERFACE ${M_DEPENDS})
  endif()

  if(M_NO_TESTS OR KESTROVA_FUZZ)
    return()
  endif()
  if(NOT DEFINED M_TESTS AND NOT "TESTS" IN_LIST M_KEYWORDS_MISSING_VALUES)
    file(GLOB_RECURSE M_TESTS CONFIGURE_DEPENDS "${M_DIR}/tests/*.cpp")
    list(FILTER M_TESTS EXCLUDE REGEX "/tests/data/")  # fixtures are never compiled
  endif()
  if(NOT M_TESTS)
    return()
  endif()
  if(NOT M_TEST_DATA_DIR)
    set(M_TEST_DATA_DIR "${M_DIR}/tests/data")
  endif()
  set(own_main "")
  if(M_TEST_OWN_MAIN)
    set(own_main OWN_MAIN)
  endif()
  kestrova_test_executable(${M_NAME}_tests ${own_main}
    SOURCES ${M_TESTS}
    DEPENDS ${M_NAME} ${M_TEST_DEPENDS}
    DATA_DIR "${M_TEST_DATA_DIR}"
    LABELS ${M_TEST_LABELS})
endfunction()

# kestrova_test_executable(<name> SOURCES ... DEPENDS ... [DATA_DIR dir] [LABELS ...])
# A GoogleTest executable registered with CTest as one test. KESTROVA_TEST_DATA_DIR
# points at its fixtures; KESTROVA_TEST_ARTIFACTS_DIR is where pictures for a
# person to look at go.
function(kestrova_test_executable T)
  cmake_parse_arguments(X "OWN_MAIN" "DATA_DIR" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${T} ${X_SOURCES})
  target_link_libraries(${T} PRIVATE ${X_DEPENDS} GTest::gtest GTest::gmock)
  if(NOT X_OWN_MAIN)
    target_link_libraries(${T} PRIVATE GTest::gtest_main)
  endif()
  if(X_DATA_DIR)
    target_compile_definitions(${T} PRIVATE KESTROVA_TEST_DATA_DIR="${X_DATA_DIR}")
  endif()
  target_compile_definitions(${T} PRIVATE
    KESTROVA_TEST_ARTIFACTS_DIR="${PROJECT_BINARY_DIR}/test-artifacts")
  target_precompile_headers(${T} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  add_test(NAME ${T} COMMAND ${T})
  set_tests_properties(${T} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(X_LABELS)
    set_tests_properties(${T} PROPERTIES LABELS "${X_LABELS}")
  endif()
endfunction()

# kestrova_quick_test_target(<name> <qml test folder>): registers a Qt Quick Test
# program already made with add_executable: its QML test folder, where pictures
# for a person go, and the offscreen platform with the software scene graph.
function(kestrova_quick_test_target T QML_DIR)
  target_compile_definitions(${T} PRIVATE
    QUICK_TEST_SOURCE_DIR="${QML_DIR}"
    KESTROVA_TEST_ARTIFACTS_DIR="${PROJECT_BINARY_DIR}/test-artifacts")
  add_test(NAME ${T} COMMAND ${T})
  set_tests_properties(${T} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software")
endfunction()

# kestrova_fuzz_target(<name> SOURCES ... DEPENDS ...): a libFuzzer target, only in
# fuzz builds (clang with -DKESTROVA_FUZZ=ON).
function(kestrova_fuzz_target T)
  cmake_parse_arguments(F "" "" "SOURCES;DEPENDS" ${ARGN})
  if(NOT KESTROVA_FUZZ)
    return()
  endif()
  add_executable(${T} ${F_SOURCES})
  target_link_libraries(${T} PRIVATE ${F_DEPENDS})
  target_compile_options(${T} PRIVATE -fsanitize=fuzzer)
  target_link_options(${T} PRIVATE -fsanitize=fuzzer)
endfunction()

# kestrova_bench(<name> SOURCES ... DEPENDS ...): a Google Benchmark executable,
# built by every build and run only on request.
function(kestrova_bench T)
  cmake_parse_arguments(B "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${T} ${B_SOURCES})
  target_link_libraries(${T} PRIVATE ${B_DEPENDS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${T} PRIVATE ${PROJECT_SOURCE_DIR}/bench/support)
  set_property(GLOBAL APPEND PROPERTY KESTROVA_BENCHES ${T})
endfunction()
