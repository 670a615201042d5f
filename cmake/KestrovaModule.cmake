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
set(KESTROVA_TEST_UNITY_BATCH 4 CACHE STRING
  "Sources of a test program compiled together in one unit (1: each source alone)")

# kestrova_unity_groups(<target> <batch>): compiles the target's sources up to
# <batch> at a time. Each unit of a test program parses the same headers and
# instantiates and optimises the same templates, so a batch costs much less than
# its sources built one by one. Two sources that define the same name at file
# level (helpers in unnamed namespaces, constants, macros) never share a batch:
# each source's names are read from its lines that start in the first column,
# the house layout for everything outside a function. Sources share a batch only
# when they include the same headers of their own (test helpers and the like,
# anything outside the modules' include/ folders) and name the same namespaces
# in using-directives: either can change what a name means in the sources after.
function(kestrova_unity_groups T batch)
  if(NOT batch GREATER 1)
    return()
  endif()
  get_property(public_roots GLOBAL PROPERTY KESTROVA_PUBLIC_INCLUDE_ROOTS)
  if(NOT public_roots)
    file(GLOB public_roots LIST_DIRECTORIES true RELATIVE "${PROJECT_SOURCE_DIR}"
      "${PROJECT_SOURCE_DIR}/*/include/*" "${PROJECT_SOURCE_DIR}/*/*/include/*"
      "${PROJECT_SOURCE_DIR}/*/*/*/include/*")
    list(TRANSFORM public_roots REPLACE ".*/" "")
    list(REMOVE_DUPLICATES public_roots)
    set_property(GLOBAL PROPERTY KESTROVA_PUBLIC_INCLUDE_ROOTS "${public_roots}")
  endif()
  get_target_property(sources ${T} SOURCES)
  set(group_count 0)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    get_source_file_property(skip "${src}" TARGET_DIRECTORY ${T} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${src}")
      set(src "${CMAKE_CURRENT_SOURCE_DIR}/${src}")
    endif()
    file(STRINGS "${src}" lines REGEX "^[A-Za-z_#]")
    set(names "")
    set(own_headers "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^#include \"([^\"/]+)[^\"]*\"")
        set(header "${CMAKE_MATCH_0}")
        if(NOT CMAKE_MATCH_1 IN_LIST public_roots AND NOT header MATCHES "\\.moc\"$")
          list(APPEND own_headers "${header}")
        endif()
      endif()
      if(line MATCHES "^(TEST|TYPED_TEST|INSTANTIATE_|REGISTER_TYPED|namespace|#include|#pragma|#if|#el|#endif|template ?<|extern \"|}|Q_IMPORT|Q_DECLARE)")
        continue()
      endif()
      if(line MATCHES "^#(define|undef) +([A-Za-z_0-9]+)")
        list(APPEND names "${CMAKE_MATCH_2}")
      elseif(line MATCHES "^using namespace ([A-Za-z_0-9:]+)")
        list(APPEND own_headers "using ${CMAKE_MATCH_1}")
      elseif(line MATCHES "^using ([A-Za-z_0-9:]+);")
        # The same using-declaration in two sources is allowed.
        list(APPEND names "${CMAKE_MATCH_1}")
      elseif(line MATCHES "(^|[ :])(struct|class|enum|union|enum class|enum struct) +([A-Za-z_0-9]+)")
        list(APPEND names "${CMAKE_MATCH_3}")
      elseif(line MATCHES "^([^(=;{[]*[^A-Za-z_0-9(=;{[])?([A-Za-z_][A-Za-z_0-9]*) *[(=;{[]")
        list(APPEND names "${CMAKE_MATCH_2}")
      endif()
    endforeach()
    list(SORT own_headers)
    string(JOIN ";" own_headers ${own_headers})
    # The first batch with room, the same own headers and no shared name takes
    # the source.
    set(chosen "")
    if(group_count GREATER 0)
      math(EXPR last "${group_count} - 1")
      foreach(g RANGE ${last})
        list(LENGTH group_${g}_sources size)
        if(size LESS batch AND "${group_${g}_headers}" STREQUAL "${own_headers}")
          set(clash FALSE)
          foreach(name IN LISTS names)
            if(name IN_LIST group_${g}_names)
              set(clash TRUE)
              break()
            endif()
          endforeach()
          if(NOT clash)
            set(chosen ${g})
            break()
          endif()
        endif()
      endforeach()
    endif()
    if(chosen STREQUAL "")
      set(chosen ${group_count})
      math(EXPR group_count "${group_count} + 1")
      set(group_${chosen}_sources "")
      set(group_${chosen}_names "")
      set(group_${chosen}_headers "${own_headers}")
    endif()
    list(APPEND group_${chosen}_sources "${src}")
    list(APPEND group_${chosen}_names ${names})
    # Group names carry the target: a source shared with another target of the
    # folder then stands alone there instead of joining an unchecked batch.
    set_source_files_properties("${src}" TARGET_DIRECTORY ${T} PROPERTIES UNITY_GROUP "${T}_${chosen}")
  endforeach()
  set_target_properties(${T} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ takes every source after the first in a batch for a header, and warns
    # about the unnamed-namespace types the sources rightly use.
    target_compile_options(${T} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

function(kestrova_test_executable T)
  cmake_parse_arguments(X "OWN_MAIN" "DATA_DIR" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${T} ${X_SOURCES})
  target_link_libraries(${T} PRIVATE ${X_DEPENDS} GTest::gtest GTest::gmock)
  if(NOT X_OWN_MAIN)
    target_link_libraries(${T} PRIVATE GTest::gtest_main)
  endif()
  if(X_DATA_DIR)
    kestrova_target_paths(${T} KESTROVA_TEST_DATA_DIR "${X_DATA_DIR}")
  endif()
  kestrova_target_paths(${T} KESTROVA_TEST_ARTIFACTS_DIR "${PROJECT_BINARY_DIR}/test-artifacts")
  target_precompile_headers(${T} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  kestrova_unity_groups(${T} ${KESTROVA_TEST_UNITY_BATCH})
  add_test(NAME ${T} COMMAND ${T})
  set_tests_properties(${T} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(X_LABELS)
    set_tests_properties(${T} PROPERTIES LABELS "${X_LABELS}")
  endif()
  # Each test also as an entry of its own, "<program>/<Suite>.<Test>" labelled
  # "single", so that one test can be picked by name
  # (`ctest -L single -R 'SettingsFile\\.'`). The full run takes the programs
  # whole (`-LE single`): one process per program, as before. The names are read
  # from the sources when the build is configured (nothing is run to list them,
  # so a program that cannot start never stops ctest), and a test added to an
  # existing file appears after the next configure.
  gtest_add_tests(TARGET ${T} SOURCES ${X_SOURCES} TEST_PREFIX "${T}/" SKIP_DEPENDENCY TEST_LIST singles)
  if(singles)
    set_tests_properties(${singles} PROPERTIES LABELS single ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()

# kestrova_target_paths(<target> <MACRO> <path> [<MACRO> <path>]...)
# Gives a target folders or files of this checkout or build (MACRO is one of those
# declared in cmake/include/kestrova_paths.hpp; a path may be a generator
# expression such as $<TARGET_FILE:...>). A folder written into a compile command
# would make every unit's cache key differ between checkouts, so the values go
# into one small generated source, and the macros call functions that return
# them. The header reaches every unit of a test or benchmark program through its
# precompiled headers; a library's sources include it themselves.
function(kestrova_target_paths T)
  get_property(count TARGET ${T} PROPERTY KESTROVA_PATHS_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR count "${count} + 1")
  set_property(TARGET ${T} PROPERTY KESTROVA_PATHS_COUNT ${count})
  set(body "// Generated by kestrova_target_paths(): the folders given to ${T}.\n#include \"kestrova_paths.hpp\"\n")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args macro value)
    string(REGEX REPLACE "^KESTROVA_" "" fn "${macro}")
    string(TOLOWER "${fn}" fn)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(APPEND body "const char* kestrova_paths::${fn}() { return \"${value}\"; }\n")
  endwhile()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${T}_paths_${count}.cpp")
  file(GENERATE OUTPUT "${out}" CONTENT "${body}")
  target_sources(${T} PRIVATE "${out}")
  set_source_files_properties("${out}" TARGET_DIRECTORY ${T} PROPERTIES
    SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  target_include_directories(${T} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/include")
  get_target_property(type ${T} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_precompile_headers(${T} PRIVATE <kestrova_paths.hpp>)
  endif()
endfunction()

# kestrova_quick_test_target(<name> <qml test folder>): registers a Qt Quick Test
# program already made with add_executable: its QML test folder, where pictures
# for a person go, and the offscreen platform with the software scene graph.
function(kestrova_quick_test_target T QML_DIR)
  kestrova_target_paths(${T}
    QUICK_TEST_SOURCE_DIR "${QML_DIR}"
    KESTROVA_TEST_ARTIFACTS_DIR "${PROJECT_BINARY_DIR}/test-artifacts")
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

# kestrova_bench(<name> SOURCES ... DEPENDS ...): a Google Benchmark executable.
# Benchmarks are left out of the default build (the test command builds what the
# tests run); the kestrova_benches target builds them all.
function(kestrova_bench T)
  cmake_parse_arguments(B "" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${T} EXCLUDE_FROM_ALL ${B_SOURCES})
  add_dependencies(kestrova_benches ${T})
  target_link_libraries(${T} PRIVATE ${B_DEPENDS} benchmark::benchmark benchmark::benchmark_main)
  target_include_directories(${T} PRIVATE ${PROJECT_SOURCE_DIR}/bench/support)
  set_property(GLOBAL APPEND PROPERTY KESTROVA_BENCHES ${T})
endfunction()
