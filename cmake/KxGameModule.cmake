# The translated game compiled into a program: the sources that
# `kestrelix_cli.py generate` wrote and listed in kestrelix_game.cmake.
#
# kx_add_game_module(<target> DIR <folder>)
#   the folder's manifest is read at configure time (a new generate
#   reconfigures the build);
# kx_add_game_module(<target> DIR <folder> SOURCES <files...>)
#   for sources generated during the build itself.
# kx_product_program(<target>)
#   links a program a player runs at a fixed address (see below); the
#   game module's programs get it with their module.
# A program a player runs is linked at a fixed address, not as a
# position-independent executable: the dynamic loader then has no address
# to patch into its tables of pointers (some 17,000 of them, most in the
# translated code's dispatch tables and the devices' hook tables), and a
# start no longer writes, and so copies, every page that holds one. The
# objects stay as they are compiled. ThreadSanitizer needs a PIE.
function(kx_product_program target)
  if(NOT KX_TSAN)
    target_link_options(${target} PRIVATE -no-pie)
  endif()
endfunction()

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
  kx_product_program(${target})
endfunction()
