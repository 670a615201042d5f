# Empties the C client's home folder before a run: its calls create real project
# folders there, which would otherwise pile up from run to run.
if(NOT HOME_DIR)
  message(FATAL_ERROR "HOME_DIR is required")
endif()
file(REMOVE_RECURSE "${HOME_DIR}")
file(MAKE_DIRECTORY "${HOME_DIR}")
