# Helpers shared by every subsystem's CMakeLists.txt.

set(KX_WARNINGS -Wall -Wextra)

# kx_add_library(<name> [SOURCES ...] [EXTRA ...] [DEPS ...] [EXCLUDE <regex>])
# Builds the static library kx_<name>. Without SOURCES, every .c/.cpp file
# under the calling folder belongs to it (files matching EXCLUDE left out);
# EXTRA adds files from elsewhere (generated ones) to either list.
# Headers are included by their path from the repository root:
#   #include "config/shared/checksum.h"
function(kx_add_library name)
  cmake_parse_arguments(KX "" "EXCLUDE" "SOURCES;EXTRA;DEPS" ${ARGN})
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
endfunction()

# kx_add_test_suite(<subsystem> [LIBS ...] [SOURCES ...] [ENV ...])
# One GoogleTest binary per subsystem: test_<subsystem>, from every .cpp in
# the calling folder unless SOURCES are given. Tests are registered with CTest
# one by one so `ctest -j` spreads them over the cores.
include(GoogleTest)
find_package(GTest REQUIRED)
function(kx_add_test_suite sub)
  cmake_parse_arguments(KX "NOGROUP" "" "LIBS;SOURCES;ENV" ${ARGN})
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
  # suite compiles in and generated sources keep their flags.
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
                 $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og> $<$<CONFIG:RelWithDebInfo>:-g1>)
    list(APPEND others ${unit})
  endif()
  add_executable(${target} ${others})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${target} PRIVATE ${KX_WARNINGS})
  target_link_libraries(${target} PRIVATE ${KX_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # The core and the devices it drives call one another (the core dispatches
  # to the CD-ROM drive, the drive raises the core's interrupts): the
  # subsystem libraries are taken once more as one group at the end, so a
  # suite that reaches one of them first still finds the others. NOGROUP: a
  # suite whose test doubles stand in for functions of those libraries.
  set(group)
  set(real_libs ${KX_LIBS})
  list(FILTER real_libs INCLUDE REGEX "^kx_(core|cdrom|config|host|gpu|gte)$")
  foreach(n cdrom core gte gpu config modules host host_neighbours state mods modhost debug launcher sound input
            render_gl framegen hdtex)
    list(APPEND group $<$<TARGET_EXISTS:kx_${n}>:$<TARGET_FILE:kx_${n}>>)
  endforeach()
  if(real_libs AND NOT KX_NOGROUP)
    target_link_libraries(${target} PRIVATE -Wl,--start-group ${group} -Wl,--end-group)
  endif()
  target_compile_definitions(${target} PRIVATE
    KX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    TEST_LIST ${target}_TESTS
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
