# The kestrelix open BIOS and the build step that translates a guest image
# into C with the code generator (recompiler/). Included by the folders that
# link translated code; generated sources go to the build tree only.
set(KX_OPEN_BIOS_DIR ${PROJECT_SOURCE_DIR}/guest/bios)

# The open BIOS ROM image: target guest_openbios, file ${KX_GUEST_OUT}/openbios.rom.
# Its kernel (reset, calls, interrupt chain, console printf, the C library
# helpers) sits in kernel/, the pad, memory card, root counter, GPU and CD-ROM drivers
# with the cdrom: file calls in drivers/; the
# headers stay here, on the include path of both.
if(NOT TARGET guest_openbios)
  kx_add_guest_program(openbios ROM
    SOURCES ${KX_OPEN_BIOS_DIR}/kernel/reset.S ${KX_OPEN_BIOS_DIR}/kernel/kernel.c ${KX_OPEN_BIOS_DIR}/drivers/pad.c
            ${KX_OPEN_BIOS_DIR}/kernel/printf.c ${KX_OPEN_BIOS_DIR}/kernel/intr_chain.c ${KX_OPEN_BIOS_DIR}/kernel/calls.c
            ${KX_OPEN_BIOS_DIR}/drivers/cdrom.c ${KX_OPEN_BIOS_DIR}/drivers/cdfile.c
            ${KX_OPEN_BIOS_DIR}/kernel/stdlib.c ${KX_OPEN_BIOS_DIR}/drivers/rcnt.c ${KX_OPEN_BIOS_DIR}/drivers/gpu.c
            ${KX_OPEN_BIOS_DIR}/drivers/card.c ${KX_OPEN_BIOS_DIR}/drivers/cardfile.c
    CFLAGS -I${KX_OPEN_BIOS_DIR}
    DEPENDS ${KX_OPEN_BIOS_DIR}/bios.h ${KX_OPEN_BIOS_DIR}/cdbios.h)
endif()
set(KX_OPEN_BIOS_ROM ${KX_GUEST_OUT}/openbios.rom)
# Where kx_modules translates the bodies of the open BIOS's ROM window (stem
# openbios_rom), which the program's BIOS modules link.
set(KX_OPEN_BIOS_BODIES_DIR ${CMAKE_BINARY_DIR}/generated/openbios_rom)

# kx_translate_module(<out-var> PROFILE <toml> IMAGE <file> STEM <stem>
#                     OUT_DIR <dir> [BUNDLED] [CHUNKS n] [DEPENDS ...]
#                     [ONLY_WINDOW <name> | BODIES_FROM <dir> [BODIES_STEM <stem>]])
# Runs the generator at build time; <out-var> receives the generated sources.
# ONLY_WINDOW: only the bodies of that code window (no module file), for
# translations of images that differ from this one elsewhere to link;
# BODIES_FROM: such a translation's folder, whose bodies this module links
# instead of its own (the generator checks they are the same); BODIES_STEM:
# that translation's stem, when it is not STEM.
function(kx_translate_module out_var)
  cmake_parse_arguments(T "BUNDLED" "PROFILE;IMAGE;STEM;OUT_DIR;CHUNKS;ONLY_WINDOW;BODIES_FROM;BODIES_STEM" "DEPENDS" ${ARGN})
  if(NOT T_CHUNKS)
    set(T_CHUNKS 4)
  endif()
  file(GLOB_RECURSE gen_py CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/recompiler/*.py)
  set(outs ${T_OUT_DIR}/${T_STEM}.h)
  if(NOT T_ONLY_WINDOW)
    list(APPEND outs ${T_OUT_DIR}/${T_STEM}_module.cpp)
  endif()
  math(EXPR last "${T_CHUNKS} - 1")
  foreach(i RANGE ${last})
    list(APPEND outs ${T_OUT_DIR}/${T_STEM}_part${i}.cpp)
  endforeach()
  set(extra)
  if(T_BUNDLED)
    set(extra --bundled)
  endif()
  if(T_ONLY_WINDOW)
    list(APPEND outs ${T_OUT_DIR}/${T_STEM}_bodies.sha256)
    list(APPEND extra --only-window ${T_ONLY_WINDOW})
  endif()
  if(T_BODIES_FROM)
    if(NOT T_BODIES_STEM)
      set(T_BODIES_STEM ${T_STEM})
    endif()
    list(APPEND extra --bodies-from ${T_BODIES_FROM} --bodies-stem ${T_BODIES_STEM})
    list(APPEND T_DEPENDS ${T_BODIES_FROM}/${T_BODIES_STEM}_bodies.sha256)
  endif()
  get_filename_component(seeds_dir ${T_PROFILE} DIRECTORY)
  file(GLOB seeds CONFIGURE_DEPENDS ${seeds_dir}/*.seeds)
  add_custom_command(OUTPUT ${outs}
    COMMAND ${Python3_EXECUTABLE} -B -m recompiler --profile ${T_PROFILE} --image ${T_IMAGE}
            --out-dir ${T_OUT_DIR} --stem ${T_STEM} --chunks ${T_CHUNKS} ${extra}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DEPENDS ${gen_py} ${T_PROFILE} ${T_IMAGE} ${seeds} ${T_DEPENDS}
    COMMENT "Translating ${T_STEM}" VERBATIM)
  # Straight-line register traffic through the CPU record: packing those
  # stores into vector registers only costs shuffles.
  set(gen_opts -fno-tree-slp-vectorize)
  # Test programs: translated code is checked for what it does, not timed,
  # and at -O2 with debug info the guest tests' translations would dominate
  # the build; without optimisation they compile in four fifths of the time
  # -Og takes, and the tests that run them take a few seconds more in all.
  # The product and the benchmarks keep the build type's flags.
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${PROJECT_SOURCE_DIR}/tests/" under_tests)
  # Sanitizer trees: translated code is the guest's, checked by the guest
  # tests for what it does; instrumented, the BIOS alone took over ten
  # minutes to compile. It is built as the short tree builds what it does
  # not check: without the sanitizers, optimisation or debug information
  # (source options come after the tree's own, so they win).
  if(under_tests EQUAL 0 OR KX_SANITIZE OR KX_TSAN)
    list(APPEND gen_opts -O0 -g0 -DKX_TRANSLATION_UNOPTIMISED)
  endif()
  if(KX_SANITIZE OR KX_TSAN)
    list(APPEND gen_opts -fno-sanitize=all)
  endif()
  set_source_files_properties(${outs} PROPERTIES COMPILE_OPTIONS "${gen_opts}")
  set(${out_var} ${outs} PARENT_SCOPE)
endfunction()
