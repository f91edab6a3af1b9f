# Guest programs: MIPS R3000A code for the console, built with Debian's
# mipsel cross compiler. The console has no C library; start-up code, memory
# helpers and console output come from guest/common and the open BIOS.
#
# kx_add_guest_program(<name> SOURCES ... [ROM] [NOSTART]
#                      [LINKER_SCRIPT <file>] [CFLAGS ...] [DEPENDS ...])
#   default: a PS-X EXE linked at 0x80010000 with guest/common's start-up
#            code and, where called, its 64-bit arithmetic helpers
#            -> ${KX_GUEST_OUT}/<name>.elf and <name>.exe
#   ROM:     an image linked at 0xBFC00000, padded to 512 KiB -> <name>.rom
#   NOSTART: leave guest/common's start-up code and helpers out
# The target guest_<name> builds it; the path lands in the variables
# KX_GUEST_<name>_EXE / KX_GUEST_<name>_ROM / KX_GUEST_<name>_ELF.
#
# kx_guest_program_dir(<var> <name>)
#   the folder of guest/programs/ (one per concern) that holds the program
#   <name> (<name>.c or <name>.S) and its expected console text

find_program(KX_MIPS_CC mipsel-linux-gnu-gcc)
find_program(KX_MIPS_OBJCOPY mipsel-linux-gnu-objcopy)
find_program(KX_MIPS_AR mipsel-linux-gnu-ar)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# A version manager's shim found first on the PATH (pyenv's python3, a shell
# script) starts a tree of processes to pick the interpreter on every call:
# a second or more of CPU time for each of the hundreds of build steps and
# test runs. The build runs the interpreter the shim picks, found once here.
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
  OUTPUT_VARIABLE kx_python_real OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE kx_python_rc ERROR_QUIET)
if(kx_python_rc EQUAL 0 AND IS_ABSOLUTE "${kx_python_real}" AND EXISTS "${kx_python_real}")
  set(Python3_EXECUTABLE ${kx_python_real})
endif()
if(NOT KX_MIPS_CC OR NOT KX_MIPS_OBJCOPY OR NOT KX_MIPS_AR)
  message(FATAL_ERROR "mipsel-linux-gnu-gcc/objcopy not found: run scripts/setup.sh (gcc-mipsel-linux-gnu)")
endif()

set(KX_GUEST_OUT ${CMAKE_BINARY_DIR}/guest)
set(KX_GUEST_CFLAGS -march=r3000 -mtune=r3000 -mno-abicalls -fno-pic -msoft-float -G0 -O2
    -ffreestanding -fno-builtin -nostdlib -static -no-pie -Wl,--build-id=none -Wall -Wextra
    -I${PROJECT_SOURCE_DIR}/guest/common)
set(KX_GUEST_COMMON_SOURCES
    ${PROJECT_SOURCE_DIR}/guest/common/crt0.S
    ${PROJECT_SOURCE_DIR}/guest/common/libkx.c)

function(kx_add_guest_program name)
  cmake_parse_arguments(G "ROM;NOSTART" "LINKER_SCRIPT" "SOURCES;CFLAGS;DEPENDS" ${ARGN})
  set(srcs)
  foreach(s IN LISTS G_SOURCES)
    get_filename_component(abs ${s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND srcs ${abs})
  endforeach()
  if(G_ROM)
    set(script ${PROJECT_SOURCE_DIR}/guest/common/rom.ld)
  else()
    set(script ${PROJECT_SOURCE_DIR}/guest/common/exe.ld)
    if(NOT G_NOSTART)
      list(PREPEND srcs ${KX_GUEST_COMMON_SOURCES})
    endif()
  endif()
  # The 64-bit arithmetic helpers, as an archive after the sources: linked
  # only into programs that call them, so other programs keep their layout.
  set(libs)
  if(NOT G_ROM AND NOT G_NOSTART)
    set(helpers_obj ${KX_GUEST_OUT}/${name}_int64.o)
    set(helpers ${KX_GUEST_OUT}/${name}_int64.a)
    add_custom_command(OUTPUT ${helpers}
      COMMAND ${KX_MIPS_CC} ${KX_GUEST_CFLAGS} ${G_CFLAGS} -c ${PROJECT_SOURCE_DIR}/guest/common/int64.c -o ${helpers_obj}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${helpers}
      COMMAND ${KX_MIPS_AR} rcs ${helpers} ${helpers_obj}
      DEPENDS ${PROJECT_SOURCE_DIR}/guest/common/int64.c ${PROJECT_SOURCE_DIR}/guest/common/kx_guest.h
      VERBATIM)
    set(libs ${helpers})
  endif()
  if(G_LINKER_SCRIPT)
    get_filename_component(script ${G_LINKER_SCRIPT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(MAKE_DIRECTORY ${KX_GUEST_OUT})
  set(elf ${KX_GUEST_OUT}/${name}.elf)
  add_custom_command(OUTPUT ${elf}
    COMMAND ${KX_MIPS_CC} ${KX_GUEST_CFLAGS} ${G_CFLAGS} -Wl,-T,${script} -o ${elf} ${srcs} ${libs}
    DEPENDS ${srcs} ${libs} ${script} ${G_DEPENDS} ${PROJECT_SOURCE_DIR}/guest/common/kx_guest.h
    COMMENT "Guest program ${name}" VERBATIM)
  if(G_ROM)
    set(out ${KX_GUEST_OUT}/${name}.rom)
    add_custom_command(OUTPUT ${out}
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/guest/tools/mkguestimage.py rom ${elf} ${out}
      DEPENDS ${elf} ${PROJECT_SOURCE_DIR}/guest/tools/mkguestimage.py VERBATIM)
    set(KX_GUEST_${name}_ROM ${out} PARENT_SCOPE)
  else()
    set(out ${KX_GUEST_OUT}/${name}.exe)
    add_custom_command(OUTPUT ${out}
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/guest/tools/mkguestimage.py exe ${elf} ${out}
      DEPENDS ${elf} ${PROJECT_SOURCE_DIR}/guest/tools/mkguestimage.py VERBATIM)
    set(KX_GUEST_${name}_EXE ${out} PARENT_SCOPE)
  endif()
  set(KX_GUEST_${name}_ELF ${elf} PARENT_SCOPE)
  add_custom_target(guest_${name} ALL DEPENDS ${out})
endfunction()

# kx_guest_disc(<iso> EXE <exe> [SYSTEM_CNF <file>] [SECTORS <n>] [DEPENDS ...])
# A data disc for a guest program: an ISO9660 image (genisoimage) holding
# the program as PROG.EXE, with SYSTEM.CNF when given; SECTORS stretches the
# image to that many 2048-byte sectors with zeros (a sparse tail: a long
# disc that takes no room).
function(kx_guest_disc iso)
  cmake_parse_arguments(D "" "EXE;SYSTEM_CNF;SECTORS" "DEPENDS" ${ARGN})
  set(tree ${iso}.tree)
  set(cmds COMMAND ${CMAKE_COMMAND} -E rm -rf ${tree}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${tree}
    COMMAND ${CMAKE_COMMAND} -E copy ${D_EXE} ${tree}/PROG.EXE)
  if(D_SYSTEM_CNF)
    list(APPEND cmds COMMAND ${CMAKE_COMMAND} -E copy ${D_SYSTEM_CNF} ${tree}/SYSTEM.CNF)
  endif()
  list(APPEND cmds COMMAND genisoimage -quiet -o ${iso} ${tree})
  if(D_SECTORS)
    math(EXPR bytes "${D_SECTORS} * 2048")
    list(APPEND cmds COMMAND ${Python3_EXECUTABLE} -c
      "__import__('os').truncate(__import__('sys').argv[1], int(__import__('sys').argv[2]))" ${iso} ${bytes})
  endif()
  add_custom_command(OUTPUT ${iso} ${cmds} DEPENDS ${D_EXE} ${D_SYSTEM_CNF} ${D_DEPENDS} VERBATIM)
endfunction()

function(kx_guest_program_dir var name)
  file(GLOB found ${PROJECT_SOURCE_DIR}/guest/programs/*/${name}.c ${PROJECT_SOURCE_DIR}/guest/programs/*/${name}.S)
  list(LENGTH found n)
  if(NOT n EQUAL 1)
    message(FATAL_ERROR "guest program ${name}: ${n} sources under guest/programs/*/, expected one")
  endif()
  get_filename_component(dir ${found} DIRECTORY)
  set(${var} ${dir} PARENT_SCOPE)
endfunction()
