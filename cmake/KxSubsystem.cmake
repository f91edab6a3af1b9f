# Helpers shared by every subsystem's CMakeLists.txt.

set(KX_WARNINGS -Wall -Wextra)

# kx_add_library(<name> [SOURCES ...] [EXTRA ...] [DEPS ...] [EXCLUDE <regex>] [ALONE ...]
#                [BATCHES <batch>: <source> ... [<batch>: <source> ...]] [FILE_BY_FILE])
# Builds the static library kx_<name>. Without SOURCES, every .c/.cpp file
# under the calling folder belongs to it (files matching EXCLUDE left out);
# EXTRA adds files from elsewhere (generated ones) to either list.
# Headers are included by their path from the repository root:
#   #include "config/shared/checksum.h"
function(kx_add_library name)
  cmake_parse_arguments(KX "FILE_BY_FILE" "EXCLUDE" "SOURCES;EXTRA;DEPS;ALONE;BATCHES" ${ARGN})
  if(NOT KX_SOURCES)
    file(GLOB_RECURSE KX_SOURCES CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    if(KX_EXCLUDE)
      list(FILTER KX_SOURCES EXCLUDE REGEX "${KX_EXCLUDE}")
    endif()
  endif()
  add_library(kx_${name} STATIC ${KX_SOURCES} ${KX_EXTRA})
  target_include_directories(kx_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/include)
  target_compile_options(kx_${name} PRIVATE ${KX_WARNINGS})
  target_link_libraries(kx_${name} PUBLIC ${KX_DEPS} Threads::Threads)
  # The library's sources are compiled in batches of eight, one unit that
  # includes them (CMake's unity build): on its own each source parses the
  # same standard and library headers and emits the same inline functions
  # again, which costs about as much as its own code; batched, a library
  # builds in a half to two thirds of the time. So a source's names at file
  # scope (anonymous namespaces, statics, macros, using-directives) must not
  # clash with, or overload, another source's of its batch
  # (scripts/unity_check.py checks a build tree's batches for that).
  # ALONE: sources (paths from the calling folder) each compiled on its own:
  # those that still share such a name with another source; those that a
  # test compiles in or stands in for (a test double of one of their
  # functions), which must stay an archive member of their own so that a test
  # linking the library never pulls them in beside its own; and those that
  # call into a library a test of theirs replaces with doubles, so that a
  # batch a test needs for one function does not bring that library in.
  # Sources with flags of their own (the translated code) are compiled on
  # their own too.
  # BATCHES: the batches named and listed here instead of eight sources in
  # turn (CMake's group mode), for a library where most programs need only
  # some of its sources: `BATCHES settings: a.cpp b.cpp game: c.cpp`. Its
  # sources in no batch are each compiled on their own.
  # FILE_BY_FILE: every source on its own where the tests are built, for the
  # libraries whose functions the tests take one by one (doubles, single
  # sources compiled in): there a batch that a test needs for one function
  # brings its neighbours' code, and what that code calls, in beside the
  # test's doubles. Such a library's ALONE list serves the trees without
  # tests (the fuzz tree), which batch it.
  if(NOT KX_FILE_BY_FILE OR NOT KX_BUILD_TESTS)
    set_target_properties(kx_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  if(KX_BATCHES)
    set_target_properties(kx_${name} PROPERTIES UNITY_BUILD_MODE GROUP)
    set(batch)
    foreach(f IN LISTS KX_BATCHES)
      if(f MATCHES "^(.+):$")
        set(batch kx_${name}_${CMAKE_MATCH_1})
      elseif(NOT batch OR NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${f})
        message(FATAL_ERROR "kx_${name}: BATCHES names ${f}, which is not a source in ${CMAKE_CURRENT_SOURCE_DIR} after a batch name")
      else()
        set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${f} PROPERTIES UNITY_GROUP ${batch})
      endif()
    endforeach()
  endif()
  foreach(f IN LISTS KX_ALONE)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${f})
      message(FATAL_ERROR "kx_${name}: ALONE names ${f}, which is not in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  kx_reuse_library_if_asked(${name})
endfunction()

# Build trees that only link a library, uninstrumented, reuse its archive
# from the main build tree instead of compiling it again:
#   -DKX_REUSE_FROM=<main build tree>  with
#   -DKX_REUSE_LIBS=<names without kx_> the libraries taken from there, or,
#   in a partly instrumented sanitizer tree (KX_SANITIZE_ONLY), every library
#   it does not instrument.
# A library is reused only when its archive is there at configure time
# (scripts/sanitize_subset.sh and fuzz/smoke.sh bring the main tree's
# archives up to date first). The target stays, so the subsystem's own
# settings still apply to it, but it compiles one empty file; its generated
# sources are still generated (the tests read some of what their commands
# write, such as the BIOS images), and its users link the main tree's
# archive. The linker (mold) takes archives in any order.
# Each suite runs as four processes by default, each taking its share of
# the tests (GoogleTest's sharding), not one process a test: a process pays
# the loader and the first touches of the machine's tables and rings, which
# cost several times what most tests themselves do (in the sanitizer tree,
# also the sanitizer runtime's start and the leak checker's scan at exit).
# Tests that must start in a fresh process run themselves in a child. 0
# gives each test a process of its own (and a CTest name of its own, for
# `ctest -R`). Suites that make OpenGL contexts in the test process
# (PROCESS_PER_TEST) keep a process a test: one process making and dropping
# many contexts in a row met a fault inside Mesa's software driver's own
# threads.
set(KX_TEST_SHARDS 4 CACHE STRING "Run each test suite as this many processes, each taking its share of the tests (0: a process for each test)")
set(KX_REUSE_FROM "" CACHE PATH "Main build tree whose library archives this tree links instead of compiling them (sanitizer and fuzz trees)")
set(KX_REUSE_LIBS "" CACHE STRING "With KX_REUSE_FROM: the libraries (names without kx_) taken from that tree")
function(kx_reuse_library_if_asked name)
  if(NOT KX_REUSE_FROM)
    return()
  endif()
  if(NOT name IN_LIST KX_REUSE_LIBS AND NOT (KX_SANITIZE AND KX_SANITIZE_ONLY AND NOT name IN_LIST KX_SANITIZE_ONLY))
    return()
  endif()
  file(RELATIVE_PATH rel ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  set(archive ${KX_REUSE_FROM}/${rel}/${CMAKE_STATIC_LIBRARY_PREFIX}kx_${name}${CMAKE_STATIC_LIBRARY_SUFFIX})
  if(NOT EXISTS ${archive})
    message(STATUS "kx_${name}: no archive in ${KX_REUSE_FROM}, compiled here")
    return()
  endif()
  set_property(TARGET kx_${name} PROPERTY KX_REUSED_ARCHIVE ${archive})
  # At the end of the folder: sources it adds later are dropped too.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL kx_reuse_library_now [[kx_${name}]] [[${archive}]])")
endfunction()
function(kx_reuse_library_now target archive)
  get_target_property(sources ${target} SOURCES)
  set(generated)
  foreach(s IN LISTS sources)
    if(s MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(FIND "${abs}" "${PROJECT_BINARY_DIR}/" at)
    get_source_file_property(is_generated ${abs} GENERATED)
    if(at EQUAL 0 AND is_generated)
      list(APPEND generated ${abs})
    endif()
  endforeach()
  set(stub ${PROJECT_BINARY_DIR}/kx_reused_library.c)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "/* The library is linked from the main build tree (KX_REUSE_FROM). */\ntypedef int kx_reused_library;\n")
  endif()
  set_property(TARGET ${target} PROPERTY SOURCES ${stub})
  if(generated)
    add_custom_target(${target}_generated DEPENDS ${generated})
    add_dependencies(${target} ${target}_generated)
  endif()
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  if(NOT iface)
    set(iface)
  endif()
  set_property(TARGET ${target} PROPERTY INTERFACE_LINK_LIBRARIES ${archive} ${iface})
endfunction()

# kx_library_archive(<var> <name>): the archive the library kx_<name> links
# as (a generator expression): its own, or the main tree's when reused.
function(kx_library_archive var name)
  set(file $<TARGET_FILE:kx_${name}>)
  if(TARGET kx_${name})
    get_target_property(reused kx_${name} KX_REUSED_ARCHIVE)
    if(reused)
      set(file ${reused})
    endif()
  endif()
  set(${var} $<$<TARGET_EXISTS:kx_${name}>:${file}> PARENT_SCOPE)
endfunction()

# The precompiled GoogleTest header (kx_test_pch) serves a suite's unit
# alone: its other sources keep their own flags.
function(kx_test_pch_unit_only target unit)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources EXCLUDE REGEX "^\\$<")
  list(REMOVE_ITEM sources ${unit})
  if(sources)
    set_source_files_properties(${sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# kx_add_test_suite(<subsystem> [LIBS ...] [SOURCES ...] [ENV ...])
# One GoogleTest binary per subsystem: test_<subsystem>, from every .cpp in
# the calling folder unless SOURCES are given. Tests are registered with CTest
# one by one so `ctest -j` spreads them over the cores.
include(GoogleTest)
find_package(GTest REQUIRED)
function(kx_add_test_suite sub)
  cmake_parse_arguments(KX "NOGROUP;PROCESS_PER_TEST" "" "LIBS;SOURCES;ENV" ${ARGN})
  if(NOT KX_SOURCES)
    file(GLOB KX_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  set(target test_${sub})
  string(REPLACE "/" "_" target ${target})
  # The suite's own code (its .cpp files under tests/) is compiled as one
  # unit that includes them all: each file alone would parse GoogleTest and
  # the headers it shares with its neighbours again, which costs several
  # times what the tests' own code does. So names at file scope (anonymous
  # namespaces, statics, macros) are unique across a suite's files.
  # That unit is compiled at -Og: the tests drive and check the libraries,
  # which keep the build type's flags, and at -O2 it would cost about twice
  # the compile time for nothing a test looks at. Its debug information is
  # the line tables (backtraces and breakpoints by line), which cost a
  # fraction of the full information's compile time. Product sources a
  # suite compiles in and generated sources keep their flags. In the short
  # sanitizer tree (KX_SANITIZE_ONLY), whose libraries are all built without
  # optimisation, the unit is too: instrumented, -Og costs a quarter more
  # compile time than -O0. A build without debug information
  # (scripts/setup.sh with KX_DEBUG_INFO=OFF, as CI builds, where no
  # debugger runs) leaves the line tables out of the units too, but for the
  # sanitizer trees, whose reports name the lines.
  set(unit_opt $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og>)
  if(KX_SANITIZE AND KX_SANITIZE_ONLY)
    set(unit_opt)
  endif()
  if(KX_SANITIZE OR CMAKE_CXX_FLAGS_RELWITHDEBINFO MATCHES "(^| )-g")
    list(APPEND unit_opt $<$<CONFIG:RelWithDebInfo>:-g1>)
  endif()
  set(own)
  set(others)
  foreach(s IN LISTS KX_SOURCES)
    if(s MATCHES "^\\$<")
      list(APPEND others ${s})
      continue()
    endif()
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    string(FIND "${abs}" "${PROJECT_SOURCE_DIR}/tests/" at)
    if(at EQUAL 0 AND abs MATCHES "\\.cpp$")
      list(APPEND own ${abs})
    else()
      list(APPEND others ${abs})
    endif()
  endforeach()
  if(own)
    set(unit ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cpp)
    set(lines)
    foreach(s IN LISTS own)
      string(APPEND lines "#include \"${s}\"\n")
    endforeach()
    file(CONFIGURE OUTPUT ${unit} CONTENT "${lines}" @ONLY)
    set_property(SOURCE ${unit} APPEND PROPERTY COMPILE_OPTIONS
                 ${unit_opt})
    list(APPEND others ${unit})
  endif()
  add_executable(${target} ${others})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${KX_WARNINGS})
  target_link_libraries(${target} PRIVATE ${KX_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # GoogleTest's header (and the standard headers it brings) is most of
  # what a small suite's unit parses: in the main tree the units share it
  # precompiled once (kx_test_pch, with the units' flags), which takes about
  # a sixth off their compile time. The suites' other sources (product
  # sources compiled in, translations, with flags of their own) and the
  # sanitizer trees' units, a handful, compile as they are.
  if(own AND NOT KX_SANITIZE)
    if(NOT TARGET kx_test_pch)
      set(pch_unit ${PROJECT_BINARY_DIR}/tests/kx_test_pch.cpp)
      file(CONFIGURE OUTPUT ${pch_unit} CONTENT "// GoogleTest's header, precompiled for the suites' units.\n" @ONLY)
      add_library(kx_test_pch OBJECT ${pch_unit})
      target_compile_options(kx_test_pch PRIVATE ${KX_WARNINGS} ${unit_opt})
      target_link_libraries(kx_test_pch PRIVATE GTest::gtest)
      target_precompile_headers(kx_test_pch PRIVATE <gtest/gtest.h>)
    endif()
    target_precompile_headers(${target} REUSE_FROM kx_test_pch)
    # Included first, the header makes GCC take the unit's test files for
    # headers, and their fixtures in anonymous namespaces for a warning.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      set_property(SOURCE ${unit} APPEND PROPERTY COMPILE_OPTIONS -Wno-subobject-linkage)
    endif()
    # At the end of the folder, so sources its file adds later are left out
    # too: GCC can crash on a source that takes a header precompiled with
    # other optimisation flags.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL kx_test_pch_unit_only [[${target}]] [[${unit}]])")
  endif()
  # Built without debug information (CI), where no debugger or profiler
  # reads them, the suites are linked without their symbol tables: a
  # seventh of each program, and together the larger part of what build/
  # would grow by.
  if(NOT KX_SANITIZE AND NOT CMAKE_CXX_FLAGS_RELWITHDEBINFO MATCHES "(^| )-g")
    target_link_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-s>)
  endif()
  # The core and the devices it drives call one another (the core dispatches
  # to the CD-ROM drive, the drive raises the core's interrupts): the
  # subsystem libraries are taken once more as one group at the end, so a
  # suite that reaches one of them first still finds the others. NOGROUP: a
  # suite whose test doubles stand in for functions of those libraries.
  set(group)
  set(real_libs ${KX_LIBS})
  list(FILTER real_libs INCLUDE REGEX "^kx_(core|cdrom|config|host|gpu|gte)$")
  foreach(n cdrom core gte gpu config modules host host_neighbours host_input state mods modhost debug launcher sound
            input render_gl framegen hdtex)
    kx_library_archive(archive ${n})
    list(APPEND group ${archive})
  endforeach()
  if(real_libs AND NOT KX_NOGROUP)
    target_link_libraries(${target} PRIVATE -Wl,--start-group ${group} -Wl,--end-group)
  endif()
  # The layers above the machine plug into it through hooks the program
  # registers first thing at start-up (host/startup/machine_hooks.cpp): a
  # suite that links those layers registers them too, before its tests run.
  # Suites of the machine alone, and those whose doubles stand in for parts
  # of it, run with nothing registered.
  set(upper_libs ${KX_LIBS})
  list(FILTER upper_libs INCLUDE REGEX "^kx_(host|launcher|render_gl|hdtex|framegen|modhost|mods|state|debug)$")
  if(NOT KX_NOGROUP AND upper_libs)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common/machine_hooks.cpp)
    if(NOT real_libs)
      target_link_libraries(${target} PRIVATE kx_host)
    endif()
  endif()
  target_compile_definitions(${target} PRIVATE
    KX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(KX_TEST_SHARDS GREATER 0 AND NOT KX_PROCESS_PER_TEST)
    # A few processes a suite, each running its share of the tests, with the
    # same environment the one-test processes get.
    set(env GTEST_TOTAL_SHARDS=${KX_TEST_SHARDS} ${KX_ENV})
    math(EXPR last "${KX_TEST_SHARDS} - 1")
    foreach(i RANGE ${last})
      add_test(NAME ${target}_shard${i} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${target}_shard${i} PROPERTIES TIMEOUT 900 ENVIRONMENT "${env};GTEST_SHARD_INDEX=${i}")
      if(KX_TEST_PATH_DIR)
        set_tests_properties(${target}_shard${i} PROPERTIES
          ENVIRONMENT_MODIFICATION "PATH=path_list_prepend:${KX_TEST_PATH_DIR}")
      endif()
    endforeach()
    return()
  endif()
  # Listing the tests starts the whole program: instrumented, on a loaded
  # machine, that takes far longer than the 5 s CTest allows by default,
  # and a listing that times out stops the whole run.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    TEST_LIST ${target}_TESTS
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 300)
  # The discovery script flattens its property list, so an ENVIRONMENT of
  # more than one variable would reach it split into stray properties. The
  # variables are set instead by a CTest script of our own, read after the
  # discovered tests (and their list) are in: the bracket argument keeps the
  # list whole.
  # KX_TEST_PATH_DIR (tests/CMakeLists.txt) goes first on their PATH.
  set(env_props)
  if(KX_ENV)
    string(APPEND env_props " ENVIRONMENT [==[${KX_ENV}]==]")
  endif()
  if(KX_TEST_PATH_DIR)
    string(APPEND env_props " ENVIRONMENT_MODIFICATION [==[PATH=path_list_prepend:${KX_TEST_PATH_DIR}]==]")
  endif()
  if(env_props)
    set(env_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_env.cmake)
    file(GENERATE OUTPUT ${env_script} CONTENT
      "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES${env_props})\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_script})
  endif()
endfunction()

# kx_label_tests(<suite target> <label> [<regex>])
# Gives the CTest label to the tests of a suite that runs a process a test
# (those whose names match <regex>, every one without it), once they are
# listed: `ctest -L <label>` runs them.
function(kx_label_tests target label)
  set(regex "${ARGV2}")
  if(NOT regex)
    set(regex ".")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_label_${label}.cmake)
  file(WRITE ${script}
    "set(kx_labelled \${${target}_TESTS})\n"
    "list(FILTER kx_labelled INCLUDE REGEX [==[${regex}]==])\n"
    "if(kx_labelled)\n  set_tests_properties(\${kx_labelled} PROPERTIES LABELS ${label})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# kx_ship_folder(<target> <source folder> <build-tree folder> <comment>)
# Copies a folder the program reads at run time (shipped packages, presets)
# beside it in the build tree, again whenever a file in it changes; <target>
# is the custom target that does it, built with everything.
function(kx_ship_folder target src dst comment)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${src}/*)
  set(stamp ${dst}/.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${src} ${dst}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files} COMMENT "${comment}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${stamp})
endfunction()
