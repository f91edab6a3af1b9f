# The translated game compiled into a program: the sources that
# `kestrelix_cli.py generate` wrote and listed in kestrelix_game.cmake.
#
# kx_add_game_module(<target> DIR <folder>)
#   the folder's manifest is read at configure time (a new generate
#   reconfigures the build);
# kx_add_game_module(<target> DIR <folder> SOURCES <files...>)
#   for sources generated during the build itself.
function(kx_add_game_module target)
  cmake_parse_arguments(G "" "DIR" "SOURCES" ${ARGN})
  if(NOT G_SOURCES)
    set(manifest ${G_DIR}/kestrelix_game.cmake)
    if(NOT EXISTS ${manifest})
      message(FATAL_ERROR "KX_GAME_DIR=${G_DIR} holds no kestrelix_game.cmake: "
                          "run kestrelix/kestrelix_cli.py generate first")
    endif()
    include(${manifest})
    set(G_SOURCES ${KX_GAME_SOURCES})
  endif()
  # The game dispatch source keeps the name the launcher looks for (.c) but
  # is C++ like every translated source.
  set_source_files_properties(${G_SOURCES} PROPERTIES LANGUAGE CXX COMPILE_OPTIONS -fno-tree-slp-vectorize)
  target_sources(${target} PRIVATE ${G_SOURCES})
  target_include_directories(${target} PRIVATE ${G_DIR})
endfunction()
