set(KESTROVA_LIBRARY_UNITY_BATCH 4 CACHE STRING
  "Sources of a library compiled together in one unit (1: each source alone)")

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
#   [TEST_SHARDS <n>]              run the tests as n programs side by side (long, serial suites)
#   [NO_TESTS])
#
# A module without sources becomes an interface target; the first code put in
# src/ turns it into a static library without touching its CMakeLists.txt.
function(kestrova_module)
  cmake_parse_arguments(M "NO_TESTS;TEST_OWN_MAIN" "NAME;DIR;TEST_DATA_DIR;TEST_SHARDS"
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
    # The fuzz build leaves the network layer out of the core and relies on the linker
    # taking only the objects a target uses: a batch would drag that layer's callers in.
    if(KESTROVA_FUZZ)
      kestrova_unity_groups(${M_NAME} 1 LIBRARY)
    else()
      kestrova_unity_groups(${M_NAME} ${KESTROVA_LIBRARY_UNITY_BATCH} LIBRARY)
    endif()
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
    SHARDS "${M_TEST_SHARDS}"
    LABELS ${M_TEST_LABELS})
endfunction()

# kestrova_test_executable(<name> SOURCES ... DEPENDS ... [DATA_DIR dir] [LABELS ...] [SHARDS n])
# A GoogleTest executable registered with CTest as one test. KESTROVA_TEST_DATA_DIR
# points at its fixtures; KESTROVA_TEST_ARTIFACTS_DIR is where pictures for a
# person to look at go.
set(KESTROVA_TEST_UNITY_BATCH 4 CACHE STRING
  "Sources of a test program compiled together in one unit (1: each source alone)")

# _kestrova_unity_scan(<file> <prefix>): what a source or a test helper header
# declares at file level, read from its lines that start in the first column (the
# house layout for everything outside a function). Sets <prefix>_names (names it
# defines: helpers in unnamed namespaces, types, constants, macros, plugins
# imported and metatypes declared), <prefix>_usings and <prefix>_using_names
# (using-declarations and the names they bring in), <prefix>_directives (the
# namespaces of its using-directives) and <prefix>_headers (the headers of its
# own it includes: anything outside the modules' include/ folders). A file's
# scan is kept for the rest of the configure run.
function(_kestrova_unity_scan file prefix)
  string(MD5 key "${file}")
  get_property(done GLOBAL PROPERTY KESTROVA_UNITY_SCAN_${key} SET)
  if(NOT done)
    get_property(public_roots GLOBAL PROPERTY KESTROVA_PUBLIC_INCLUDE_ROOTS)
    file(STRINGS "${file}" lines REGEX "^[A-Za-z_#]" ENCODING UTF-8)
    set(names "")
    set(usings "")
    set(using_names "")
    set(directives "")
    set(headers "")
    set(defines "")
    foreach(line IN LISTS lines)
      if(line MATCHES "^#include \"(([^\"/]+)[^\"]*)\"")
        set(header "${CMAKE_MATCH_1}")
        if(NOT CMAKE_MATCH_2 IN_LIST public_roots AND NOT header MATCHES "\\.moc$")
          list(APPEND headers "${header}")
        endif()
        continue()
      endif()
      if(line MATCHES "^(Q_IMPORT_[A-Z_]*PLUGIN|Q_DECLARE_[A-Z_]*) *\\( *([A-Za-z_0-9:<>, ]+)\\)")
        # A plugin imported or a type declared twice in one unit is defined twice.
        string(REPLACE " " "" arg "${CMAKE_MATCH_2}")
        list(APPEND names "${CMAKE_MATCH_1}(${arg})")
        continue()
      endif()
      if(line MATCHES "^(TEST|TYPED_TEST|INSTANTIATE_|REGISTER_TYPED|namespace|#pragma|#if|#el|#endif|template ?<|extern \"|}|Q_IMPORT|Q_DECLARE)")
        continue()
      endif()
      if(line MATCHES "^#(define|undef) +([A-Za-z_0-9]+)")
        list(APPEND names "${CMAKE_MATCH_2}")
        if(CMAKE_MATCH_1 STREQUAL "define")
          list(APPEND defines "${CMAKE_MATCH_2}")
        endif()
      elseif(line MATCHES "^using namespace ([A-Za-z_0-9:]+)")
        list(APPEND directives "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^using ([A-Za-z_0-9:]*::)?([A-Za-z_0-9]+);")
        list(APPEND usings "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
        list(APPEND using_names "${CMAKE_MATCH_2}")
      elseif(line MATCHES "(^|[ :])(struct|class|enum|union|enum class|enum struct) +([A-Za-z_0-9]+)")
        list(APPEND names "${CMAKE_MATCH_3}")
      elseif(line MATCHES "^([^(=;{[]*[^A-Za-z_0-9(=;{[])?([A-Za-z_][A-Za-z_0-9]*) *[(=;{[]")
        list(APPEND names "${CMAKE_MATCH_2}")
      endif()
    endforeach()
    foreach(part names usings using_names directives headers defines)
      list(REMOVE_DUPLICATES ${part})
      set_property(GLOBAL PROPERTY KESTROVA_UNITY_SCAN_${key}_${part} "${${part}}")
    endforeach()
    set_property(GLOBAL PROPERTY KESTROVA_UNITY_SCAN_${key} TRUE)
  endif()
  foreach(part names usings using_names directives headers defines)
    get_property(value GLOBAL PROPERTY KESTROVA_UNITY_SCAN_${key}_${part})
    set(${prefix}_${part} "${value}" PARENT_SCOPE)
  endforeach()
endfunction()

# _kestrova_unity_clash(<a> <b> <out>): whether the file-level entities <a> and <b>
# (variables <a>_names, <a>_usings, <a>_using_names, and the same for <b>) cannot
# share one unit: a name defined on both sides, or brought in on one side and
# defined on the other, or brought in from two different places. The same
# using-declaration on both sides is allowed.
function(_kestrova_unity_clash a b out)
  set(${out} TRUE PARENT_SCOPE)
  foreach(name IN LISTS ${a}_names)
    if(name IN_LIST ${b}_names OR name IN_LIST ${b}_using_names)
      return()
    endif()
  endforeach()
  foreach(name IN LISTS ${b}_names)
    if(name IN_LIST ${a}_using_names)
      return()
    endif()
  endforeach()
  foreach(u n IN ZIP_LISTS ${a}_usings ${a}_using_names)
    if(n IN_LIST ${b}_using_names AND NOT u IN_LIST ${b}_usings)
      return()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# kestrova_unity_groups(<target> <batch>): compiles the target's sources up to
# <batch> at a time. Each unit of a test program parses the same headers and
# instantiates and optimises the same templates, so a batch costs much less than
# its sources built one by one. Runs when the calling folder's CMakeLists.txt is
# done, so the target's include folders are known.
#
# A source in a batch sees what the sources before it declared and included, so
# two sources share a batch only if that cannot change or break either:
# - no name clashes between them, counting what the test helper headers that
#   only one of them includes declare at file level (a header found in the
#   source's folder or the target's include folders; one not found must be
#   included by both);
# - they name the same namespaces in using-directives, which change what every
#   later name means.
#
# With KESTROVA_TEST_BATCH_READS_HEADERS off (the engine's programs, until their
# batches are rebuilt under the rule above), sources share a batch only when they
# include the same headers of their own, and a using-declaration counts as a
# name defined.
#
# LIBRARY (the product's libraries) is stricter, since a macro would reach the
# product code after it: a source that defines a macro, or has compile options or
# definitions of its own, is compiled alone. The QML files that Qt compiles to
# C++ for the library each live in a namespace of their own, and are batched
# apart from the hand-written sources, twice as many at a time.
function(kestrova_unity_groups T batch)
  cmake_parse_arguments(U "LIBRARY" "" "" ${ARGN})
  if(NOT batch GREATER 1)
    return()
  endif()
  if(NOT U_LIBRARY AND NOT KESTROVA_TEST_BATCH_READS_HEADERS)
    _kestrova_unity_groups_strict(${T} ${batch})
    return()
  endif()
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _kestrova_unity_groups_now [[${T}]] [[${batch}]] [[${CMAKE_CURRENT_SOURCE_DIR}]] [[${U_LIBRARY}]])")
endfunction()

function(_kestrova_unity_groups_strict T batch)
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

function(_kestrova_unity_groups_now T batch source_dir library)
  get_property(public_roots GLOBAL PROPERTY KESTROVA_PUBLIC_INCLUDE_ROOTS)
  if(NOT public_roots)
    file(GLOB public_roots LIST_DIRECTORIES true RELATIVE "${PROJECT_SOURCE_DIR}"
      "${PROJECT_SOURCE_DIR}/*/include/*" "${PROJECT_SOURCE_DIR}/*/*/include/*"
      "${PROJECT_SOURCE_DIR}/*/*/*/include/*")
    list(TRANSFORM public_roots REPLACE ".*/" "")
    list(REMOVE_DUPLICATES public_roots)
    set_property(GLOBAL PROPERTY KESTROVA_PUBLIC_INCLUDE_ROOTS "${public_roots}")
  endif()
  get_target_property(include_dirs ${T} INCLUDE_DIRECTORIES)
  if(NOT include_dirs)
    set(include_dirs "")
  endif()
  list(FILTER include_dirs EXCLUDE REGEX "\\$<")
  get_target_property(sources ${T} SOURCES)
  set(group_count 0)
  set(qml_count 0)
  set(qml_batch 0)
  math(EXPR qml_room "${batch} * 2")
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "\\.cpp$")
      continue()
    endif()
    get_source_file_property(skip "${src}" TARGET_DIRECTORY ${T} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      continue()
    endif()
    if(library)
      if(src MATCHES "/\\.rcc/qmlcache/" AND NOT src MATCHES "_qmlcache_loader\\.cpp$")
        set_source_files_properties("${src}" TARGET_DIRECTORY ${T} PROPERTIES UNITY_GROUP "${T}_qml_${qml_batch}")
        math(EXPR qml_count "${qml_count} + 1")
        if(qml_count EQUAL qml_room)
          set(qml_count 0)
          math(EXPR qml_batch "${qml_batch} + 1")
        endif()
        continue()
      endif()
      get_source_file_property(generated "${src}" TARGET_DIRECTORY ${T} GENERATED)
      get_source_file_property(options "${src}" TARGET_DIRECTORY ${T} COMPILE_OPTIONS)
      get_source_file_property(definitions "${src}" TARGET_DIRECTORY ${T} COMPILE_DEFINITIONS)
      if(generated OR options OR definitions)
        continue()
      endif()
    endif()
    if(NOT IS_ABSOLUTE "${src}")
      set(src "${source_dir}/${src}")
    endif()
    _kestrova_unity_scan("${src}" s)
    if(library AND s_defines)
      continue()
    endif()
    # The headers of its own: those found are read, the others must match.
    get_filename_component(src_dir "${src}" DIRECTORY)
    set(key ${s_directives})
    list(TRANSFORM key PREPEND "using ")
    # Followed through the headers they include in turn.
    set(found "")
    set(pending "")
    foreach(h IN LISTS s_headers)
      list(APPEND pending "${src_dir}>${h}")
    endforeach()
    while(pending)
      list(POP_FRONT pending item)
      string(REPLACE ">" ";" item "${item}")
      list(GET item 0 from_dir)
      list(GET item 1 h)
      set(path "")
      foreach(dir IN ITEMS "${from_dir}" ${include_dirs})
        if(EXISTS "${dir}/${h}" AND NOT IS_DIRECTORY "${dir}/${h}")
          file(REAL_PATH "${dir}/${h}" path)
          break()
        endif()
      endforeach()
      if(NOT path)
        list(APPEND key "#include ${h}")
      elseif(NOT path IN_LIST found)
        list(APPEND found "${path}")
        _kestrova_unity_scan("${path}" n)
        foreach(d IN LISTS n_directives)
          list(APPEND key "using ${d}")
        endforeach()
        get_filename_component(path_dir "${path}" DIRECTORY)
        foreach(nested IN LISTS n_headers)
          list(APPEND pending "${path_dir}>${nested}")
        endforeach()
      endif()
    endwhile()
    list(REMOVE_DUPLICATES key)
    list(SORT key)
    string(JOIN "|" key ${key})
    # The first batch with room, the same key and no clash takes the source.
    set(chosen "")
    if(group_count GREATER 0)
      math(EXPR last "${group_count} - 1")
      foreach(g RANGE ${last})
        list(LENGTH group_${g}_sources size)
        if(NOT size LESS batch OR NOT "${group_${g}_key}" STREQUAL "${key}")
          continue()
        endif()
        # Each side: its own names, plus those of the headers only it includes.
        foreach(part names usings using_names)
          set(mine_${part} ${s_${part}})
          set(theirs_${part} ${group_${g}_${part}})
        endforeach()
        foreach(h IN LISTS found)
          if(NOT h IN_LIST group_${g}_found)
            _kestrova_unity_scan("${h}" h)
            foreach(part names usings using_names)
              list(APPEND mine_${part} ${h_${part}})
            endforeach()
          endif()
        endforeach()
        foreach(h IN LISTS group_${g}_found)
          if(NOT h IN_LIST found)
            _kestrova_unity_scan("${h}" h)
            foreach(part names usings using_names)
              list(APPEND theirs_${part} ${h_${part}})
            endforeach()
          endif()
        endforeach()
        _kestrova_unity_clash(mine theirs clash)
        if(NOT clash)
          set(chosen ${g})
          break()
        endif()
      endforeach()
    endif()
    if(chosen STREQUAL "")
      set(chosen ${group_count})
      math(EXPR group_count "${group_count} + 1")
      foreach(part sources names usings using_names found)
        set(group_${chosen}_${part} "")
      endforeach()
      set(group_${chosen}_key "${key}")
    endif()
    list(APPEND group_${chosen}_sources "${src}")
    foreach(part names usings using_names)
      list(APPEND group_${chosen}_${part} ${s_${part}})
    endforeach()
    list(APPEND group_${chosen}_found ${found})
    list(REMOVE_DUPLICATES group_${chosen}_found)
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

# The test programs' precompiled headers: GoogleTest and the paths header, made
# once for every test program rather than once per program. A precompiled header
# is refused by g++ if the code model differs, so there is one for programs built
# as position-independent executables (-fPIE) and one for those that Qt makes
# position-independent code (-fPIC). kestrova_test_pch_donors() makes both; it is
# called once, where the compile options of every folder are set.
set(KESTROVA_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <kestrova_paths.hpp>)

function(kestrova_test_pch_donors)
  set(src "${PROJECT_BINARY_DIR}/kestrova_test_pch.cpp")
  file(GENERATE OUTPUT "${src}" CONTENT "// Holds the test programs' shared precompiled headers.\nint main() { return 0; }\n")
  foreach(model pie pic)
    set(T kestrova_test_pch_${model})
    add_executable(${T} "${src}")
    target_link_libraries(${T} PRIVATE GTest::gtest GTest::gmock)
    target_include_directories(${T} PRIVATE "${PROJECT_SOURCE_DIR}/cmake/include")
    if(model STREQUAL "pic")
      target_compile_options(${T} PRIVATE -fPIC)
    endif()
    target_precompile_headers(${T} PRIVATE ${KESTROVA_TEST_PCH_HEADERS})
  endforeach()
endfunction()

# _kestrova_code_model(<target> <out>): "pic" when the usage requirements reaching
# <target> through its links ask for -fPIC (Qt's do), "pie" when they ask for
# none, and "" when they ask for other options than macros (-pthread defines
# _REENTRANT, and g++ refuses a precompiled header made without it).
function(_kestrova_code_model T out)
  set(model pie)
  get_target_property(pending ${T} LINK_LIBRARIES)
  set(seen "")
  while(pending)
    list(POP_FRONT pending dep)
    # Private links of a static library ($<LINK_ONLY:...>) pass on no options;
    # GoogleTest's are those the shared headers were made with.
    if(dep MATCHES "\\$<|^GTest::" OR NOT TARGET "${dep}" OR dep IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${dep}")
    get_target_property(aliased ${dep} ALIASED_TARGET)
    if(aliased)
      set(dep ${aliased})
    endif()
    get_target_property(options ${dep} INTERFACE_COMPILE_OPTIONS)
    foreach(option IN LISTS options)
      if(option STREQUAL "-fPIC")
        set(model pic)
      elseif(option AND NOT option MATCHES "^-D")
        # A macro only matters if those headers test it (g++ checks).
        set(${out} "" PARENT_SCOPE)
        return()
      endif()
    endforeach()
    get_target_property(links ${dep} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  set(${out} ${model} PARENT_SCOPE)
endfunction()

function(_kestrova_test_headers T)
  get_target_property(own ${T} PRECOMPILE_HEADERS)
  set(model "")
  if(NOT own AND TARGET kestrova_test_pch_pie)
    _kestrova_code_model(${T} model)
  endif()
  if(model)
    target_precompile_headers(${T} REUSE_FROM kestrova_test_pch_${model})
  else()
    # A program with precompiled headers of its own, or with options the shared
    # ones were not made with, makes its own, with GoogleTest's.
    target_precompile_headers(${T} PRIVATE ${KESTROVA_TEST_PCH_HEADERS})
  endif()
endfunction()

function(kestrova_test_executable T)
  cmake_parse_arguments(X "OWN_MAIN" "DATA_DIR;SHARDS" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${T} ${X_SOURCES})
  if(KESTROVA_TEST_SHARED_PCH)
    set_target_properties(${T} PROPERTIES KESTROVA_TEST_PROGRAM TRUE)
  endif()
  target_link_libraries(${T} PRIVATE ${X_DEPENDS} GTest::gtest GTest::gmock)
  if(TARGET kestrova_test_crash_report)
    target_link_libraries(${T} PRIVATE kestrova_test_crash_report)
  endif()
  if(NOT X_OWN_MAIN)
    target_link_libraries(${T} PRIVATE GTest::gtest_main)
  endif()
  if(X_DATA_DIR)
    kestrova_target_paths(${T} KESTROVA_TEST_DATA_DIR "${X_DATA_DIR}")
  endif()
  kestrova_target_paths(${T} KESTROVA_TEST_ARTIFACTS_DIR "${PROJECT_BINARY_DIR}/test-artifacts")
  if(KESTROVA_TEST_SHARED_PCH)
    # Its precompiled headers are chosen once the folder has added everything else.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _kestrova_test_headers [[${T}]])")
  else()
    target_precompile_headers(${T} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  kestrova_unity_groups(${T} ${KESTROVA_TEST_UNITY_BATCH})
  if(X_SHARDS AND X_SHARDS GREATER 1)
    # A long suite of tests that each wait on child processes runs as several
    # programs, each with a share of the tests, so that a busy machine neither
    # stretches one program past the per-program time limit nor leaves cores idle.
    math(EXPR last "${X_SHARDS} - 1")
    foreach(i RANGE ${last})
      math(EXPR n "${i} + 1")
      add_test(NAME ${T}-${n}of${X_SHARDS} COMMAND ${T})
      set_tests_properties(${T}-${n}of${X_SHARDS} PROPERTIES ENVIRONMENT
        "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${X_SHARDS};GTEST_SHARD_INDEX=${i}")
      if(X_LABELS)
        set_tests_properties(${T}-${n}of${X_SHARDS} PROPERTIES LABELS "${X_LABELS}")
      endif()
    endforeach()
  else()
    add_test(NAME ${T} COMMAND ${T})
    set_tests_properties(${T} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    if(X_LABELS)
      set_tests_properties(${T} PROPERTIES LABELS "${X_LABELS}")
    endif()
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
  get_target_property(test_program ${T} KESTROVA_TEST_PROGRAM)
  if(type STREQUAL "EXECUTABLE" AND NOT test_program)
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
