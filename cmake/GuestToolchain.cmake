# Guest programs: small freestanding MIPS executables built with the Debian mipsel cross
# compiler, laid out like a game executable (linked at 0x08804000, entry `module_start`, a
# ".rodata.sceModuleInfo" block and an import table between `lib_stub` and `lib_stub_end`).
# Tests and the recompiler's build use them as fixtures.
#
#   marlix_add_guest_program(<name> SOURCES <.c/.S files...>
#                            [FLAGS <extra compiler flags...>] [DEPENDS <files...>]
#                            [MODULE_NAME <text>] [KEEP_RELOCATIONS])
#
# builds <binary dir>/<name>.elf through the custom target <name>. The ELF's path is returned in
# the variable <name>_ELF and stored in the target property GUEST_ELF. KEEP_RELOCATIONS links
# with -Wl,-q so the output keeps the static relocation sections. Without the cross compiler
# <name>_ELF is empty and no target is made, so callers can skip what needs it.
#
#   marlix_use_guest_program(<target> <guest name> <macro>)
#
# makes <target> depend on the guest program and defines <macro> as its path in quotes (an
# empty string when the guest toolchain is missing).

find_program(MARLIX_GUEST_CC mipsel-linux-gnu-gcc)
set(MARLIX_GUEST_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests/guest)
get_filename_component(MARLIX_GUEST_DIR ${MARLIX_GUEST_DIR} ABSOLUTE)

if(MARLIX_GUEST_CC)
  set(MARLIX_GUEST_TOOLCHAIN_FOUND ON)
else()
  set(MARLIX_GUEST_TOOLCHAIN_FOUND OFF)
  message(STATUS "mipsel-linux-gnu-gcc not found: guest programs and the tests using them are skipped")
endif()

# mips2 keeps to encodings the Allegrex shares (mips32 MUL, CLZ and MADD differ), single-float
# matches its FPU, and divide guards use BREAK because the default TEQ guard is not translated.
set(MARLIX_GUEST_CFLAGS
    -march=mips2 -msingle-float -mdivide-breaks -mno-abicalls -fno-pic -G0
    -ffreestanding -nostdlib -fno-builtin -O2 -Wall -I${MARLIX_GUEST_DIR})

function(marlix_add_guest_program name)
  cmake_parse_arguments(PARSE_ARGV 1 guest "KEEP_RELOCATIONS" "MODULE_NAME" "SOURCES;FLAGS;DEPENDS")
  if(NOT MARLIX_GUEST_TOOLCHAIN_FOUND)
    set(${name}_ELF "" PARENT_SCOPE)
    return()
  endif()
  if(NOT guest_SOURCES)
    message(FATAL_ERROR "marlix_add_guest_program(${name}): no SOURCES")
  endif()
  if(NOT guest_MODULE_NAME)
    set(guest_MODULE_NAME ${name})
  endif()

  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  set(sources)
  foreach(source ${guest_SOURCES})
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${source})
  endforeach()
  set(link_flags -static -no-pie -T ${MARLIX_GUEST_DIR}/guest.ld -Wl,--no-warn-rwx-segments
      -Wl,--build-id=none -Wl,-z,max-page-size=0x100)
  if(guest_KEEP_RELOCATIONS)
    list(APPEND link_flags -Wl,-q)
  endif()
  file(GLOB toolchain_files CONFIGURE_DEPENDS ${MARLIX_GUEST_DIR}/*.h ${MARLIX_GUEST_DIR}/*.inc)

  add_custom_command(
    OUTPUT ${output}
    COMMAND ${MARLIX_GUEST_CC} ${MARLIX_GUEST_CFLAGS} ${guest_FLAGS}
            "-DMARLIX_GUEST_MODULE_NAME=\"${guest_MODULE_NAME}\""
            ${MARLIX_GUEST_DIR}/module_info.c ${sources} ${link_flags} -o ${output}
    DEPENDS ${sources} ${guest_DEPENDS} ${toolchain_files}
            ${MARLIX_GUEST_DIR}/guest.ld ${MARLIX_GUEST_DIR}/module_info.c
    COMMENT "Building guest program ${name}.elf"
    VERBATIM)
  add_custom_target(${name} DEPENDS ${output})
  set_target_properties(${name} PROPERTIES GUEST_ELF ${output})
  set(${name}_ELF ${output} PARENT_SCOPE)
endfunction()

function(marlix_use_guest_program target guest macro)
  # The guest target may be defined by a folder configured later, so its path is taken at
  # generation time.
  if(MARLIX_GUEST_TOOLCHAIN_FOUND)
    add_dependencies(${target} ${guest})
    target_compile_definitions(${target} PRIVATE "${macro}=\"$<TARGET_PROPERTY:${guest},GUEST_ELF>\"")
  else()
    target_compile_definitions(${target} PRIVATE "${macro}=\"\"")
  endif()
endfunction()
