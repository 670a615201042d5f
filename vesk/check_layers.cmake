# Fails when a source of the engine includes a header of a higher layer.
# Run as: cmake -DROOT=<repository root> -P vesk/check_layers.cmake
# Scans vesk/, bench/vesk/ and fuzz/vesk/ under ROOT (fixtures in tests/data are
# not scanned). Layers: 0 primitives; 1 history/{version,codec,kv};
# 2 history/change and document/{sync,arena,refs}; 3 containers;
# 4 history/{dag,store,encoding,oplog,diff_calc}; 5 the rest of document, the
# shared test support, and the benchmarks and fuzz targets, which may use everything.
if(NOT ROOT)
  message(FATAL_ERROR "check_layers: pass -DROOT=<repository root>")
endif()

# Layer of a path relative to a module folder's include/vesk/<module>, src or
# tests: the first path component decides where a module spans several layers.
function(layer_of_module_path out module rest)
  string(REGEX REPLACE "/.*" "" sub "${rest}")
  if(module STREQUAL "primitives")
    set(layer 0)
  elseif(module STREQUAL "containers")
    set(layer 3)
  elseif(module STREQUAL "history")
    if(sub MATCHES "^(version|codec|kv)$")
      set(layer 1)
    elseif(sub STREQUAL "change")
      set(layer 2)
    elseif(sub MATCHES "^(dag|store|encoding|oplog|diff_calc)$")
      set(layer 4)
    else()
      set(layer "")
    endif()
  elseif(module STREQUAL "test_support")
    # Shared by the tests of every layer and of the modules above; uses everything.
    set(layer 5)
  elseif(module STREQUAL "document")
    if(sub MATCHES "^(sync|arena|refs)$")
      set(layer 2)
    else()
      set(layer 5)
    endif()
  else()
    set(layer "")
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE files
  "${ROOT}/vesk/*.hpp" "${ROOT}/vesk/*.cpp" "${ROOT}/vesk/*.h"
  "${ROOT}/bench/vesk/*.hpp" "${ROOT}/bench/vesk/*.cpp"
  "${ROOT}/fuzz/vesk/*.hpp" "${ROOT}/fuzz/vesk/*.cpp")

set(problems "")
set(checked 0)
foreach(file IN LISTS files)
  file(RELATIVE_PATH rel "${ROOT}" "${file}")
  if(rel MATCHES "/tests/data/")
    continue()
  endif()
  if(rel MATCHES "^(bench|fuzz)/vesk/")
    set(own 5)
  elseif(rel MATCHES "^vesk/([a-z_]+)/include/vesk/([a-z_]+)/(.*)$")
    layer_of_module_path(own "${CMAKE_MATCH_1}" "${CMAKE_MATCH_3}")
  elseif(rel MATCHES "^vesk/([a-z_]+)/(src|tests)/(.*)$")
    layer_of_module_path(own "${CMAKE_MATCH_1}" "${CMAKE_MATCH_3}")
  else()
    continue()
  endif()
  if(own STREQUAL "")
    string(APPEND problems "${rel}: lies in no layer folder\n")
    continue()
  endif()
  file(STRINGS "${file}" lines)
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"](vesk/([a-z_]+)/([^>\"]*))[>\"]")
      set(header "${CMAKE_MATCH_1}")
      layer_of_module_path(theirs "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}")
      math(EXPR checked "${checked} + 1")
      if(theirs STREQUAL "")
        string(APPEND problems "${rel}:${n}: includes ${header}, which lies in no layer folder\n")
      elseif(theirs GREATER own)
        string(APPEND problems "${rel}:${n}: includes ${header} (layer ${theirs}) from layer ${own}\n")
      endif()
    endif()
  endforeach()
endforeach()

if(problems)
  # A plain message keeps each finding on one line (FATAL_ERROR text is re-wrapped).
  message("${problems}")
  message(FATAL_ERROR "vesk layering violated")
endif()
message(STATUS "vesk layering: ${checked} includes checked, none upward")
