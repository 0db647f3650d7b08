# Install layout of the program, its pictures and the board programs.
include(${CMAKE_CURRENT_LIST_DIR}/packaging.cmake)
