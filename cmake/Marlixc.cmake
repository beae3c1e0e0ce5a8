# Translating a guest executable into generated units at build time.
#
#   marlix_generate_units(<library> ELF <path> [GUEST_TARGET <target>] [NAMESPACE <name>]
#                         [GAME_TABLE <file>] [FUNCTIONS <functions.csv>] [SHARDS <count>])
#
# runs marlixc on the executable whenever it, the table, the function list or marlixc change,
# and compiles the result into the static library <library>. The units are grouped into
# SHARDS translation units (default 1) so the file list is known before marlixc runs; marlixc
# rewrites only files whose text changed. NAMESPACE puts the generated code, and its
# `register_generated_code`, into marlix::<name>, so several programs can link into one test.
# GUEST_TARGET names the target that builds the executable, when the build makes it.
#
# The program itself is built from the user's own decrypted executable when the cache variable
# MARLIX_GAME_EXECUTABLE names it (and MARLIX_GAME_FUNCTIONS, optionally, the function list
# exported for it); without it the program links no generated code and says so when started.
# MARLIX_GAME_TABLE names the per-game table it is translated with: by default the game's own,
# whose rows hold only for the game's own release; "none" translates any executable without one.
# MARLIX_MARLIXC may name a marlixc built elsewhere (the build then translates without building
# its own).
set(MARLIX_GAME_EXECUTABLE "" CACHE FILEPATH "The decrypted game executable to translate into the program")
set(MARLIX_GAME_FUNCTIONS "" CACHE FILEPATH "Optional function list (functions.csv) of the game executable")
set(MARLIX_GAME_SHARDS 24 CACHE STRING "Translation units the game's generated units are compiled in")
set(MARLIX_GAME_TABLE_DEFAULT ${CMAKE_CURRENT_LIST_DIR}/../tools/marlixc/games/ombrel.table)
get_filename_component(MARLIX_GAME_TABLE_DEFAULT ${MARLIX_GAME_TABLE_DEFAULT} ABSOLUTE)
set(MARLIX_GAME_TABLE ${MARLIX_GAME_TABLE_DEFAULT} CACHE STRING
    "The per-game table the game executable is translated with (\"none\": no table; empty: the game's own)")
set(MARLIX_MARLIXC "" CACHE FILEPATH "A marlixc to translate with instead of the one this build makes")
set(MARLIX_GENERATED_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../generated)

function(marlix_generate_units library)
  cmake_parse_arguments(PARSE_ARGV 1 gen "" "ELF;GUEST_TARGET;NAMESPACE;GAME_TABLE;FUNCTIONS;SHARDS" "")
  if(NOT gen_ELF)
    message(FATAL_ERROR "marlix_generate_units(${library}): no ELF")
  endif()
  if(NOT gen_SHARDS)
    set(gen_SHARDS 1)
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${library}_units)
  set(outputs ${dir}/generated_import_stubs.cpp ${dir}/generated_registration.cpp)
  math(EXPR last_shard "${gen_SHARDS} - 1")
  foreach(i RANGE ${last_shard})
    string(LENGTH "${i}" digits)
    if(digits EQUAL 1)
      set(i "0${i}")
    endif()
    list(APPEND outputs ${dir}/generated_shard_${i}.cpp)
  endforeach()

  set(args ${gen_ELF} --out ${dir} --shards ${gen_SHARDS} --quiet)
  set(inputs ${gen_ELF})
  if(gen_NAMESPACE)
    list(APPEND args --namespace ${gen_NAMESPACE})
  endif()
  if(gen_GAME_TABLE)
    list(APPEND args --game-table ${gen_GAME_TABLE})
    list(APPEND inputs ${gen_GAME_TABLE})
  endif()
  if(gen_FUNCTIONS)
    list(APPEND args --functions ${gen_FUNCTIONS})
    list(APPEND inputs ${gen_FUNCTIONS})
  endif()
  set(translator marlixc)
  if(MARLIX_MARLIXC)
    set(translator ${MARLIX_MARLIXC})
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${translator} ${args}
    DEPENDS ${translator} ${inputs}
    COMMENT "Translating ${gen_ELF} with marlixc"
    VERBATIM)
  # The translation is a target of its own, so it can be run without building the library's
  # dependencies.
  add_custom_target(${library}_translation DEPENDS ${outputs})
  add_library(${library} STATIC ${outputs})
  add_dependencies(${library} ${library}_translation)
  target_link_libraries(${library} PUBLIC marlix_runtime marlix_generated_support)
  # Without this the compiler merges the context stores of neighbouring guest registers into
  # vector stores and holds hi/lo in vector registers inside loops, which made translated loops
  # 10 to 14 % longer in instructions. Loops start on a 64-byte line, so that where a hot loop
  # falls in the instruction fetch and the op cache does not change with the unrelated code
  # before it: an edit of a cold path ahead of the byte-traffic program's loops once made them a
  # third slower with the same instructions. Functions start on one too, for the same reason: the
  # state chart's small functions ran 4 to 6 % longer, with the same instructions, after a change
  # to other programs' code had moved them.
  target_compile_options(${library} PRIVATE -fno-tree-slp-vectorize -falign-loops=64
                                            -falign-functions=64)
  # Unoptimised, the sanitizers give each of a window-sized body's thousands of temporaries a
  # stack slot of its own with guard bytes around it: 130 KB a frame against 80 bytes optimised,
  # so a chain of 48 calls between such units ran out of the thread's stack. -O1 shares the
  # slots (under 40 KB) and keeps every check. The checks' thousands of blocks and pointers
  # made two analyses the bulk of a window unit's compile time there: tracking variables'
  # locations for the debugger (the sanitizers' reports need only the line tables) and the
  # points-to analysis, which serves only optimisation. Without them a unit compiles 4 to 10
  # times faster, with the same checks and the same frame sizes.
  if(MARLIX_SANITIZE)
    target_compile_options(${library} PRIVATE -O1 -fno-var-tracking -fno-tree-pta)
  endif()
  target_include_directories(${library} PRIVATE ${dir})
  if(gen_GUEST_TARGET)
    add_dependencies(${library} ${gen_GUEST_TARGET})
  endif()
endfunction()

# The user path: an executable translated with a per-game table into the generated code the
# program links.
#
#   marlix_generate_game_units(<library> EXECUTABLE <path> [TABLE <file>|none] [FUNCTIONS <file>]
#                              [SHARDS <count>] [GUEST_TARGET <target>])
#
# TABLE empty or left out means the game's own table. When the table does not fit the
# executable, marlixc stops the build and tells the player what it checked and what to do.
function(marlix_generate_game_units library)
  cmake_parse_arguments(PARSE_ARGV 1 game "" "EXECUTABLE;TABLE;FUNCTIONS;SHARDS;GUEST_TARGET" "")
  set(table ${game_TABLE})
  if(NOT table)
    set(table ${MARLIX_GAME_TABLE_DEFAULT})
  endif()
  string(TOLOWER "${table}" lower)
  set(table_argument)
  if(NOT lower STREQUAL "none")
    get_filename_component(table ${table} ABSOLUTE)
    if(NOT EXISTS ${table})
      message(FATAL_ERROR "MARLIX_GAME_TABLE: no game table at ${table} (\"none\" translates without one)")
    endif()
    set(table_argument GAME_TABLE ${table})
  endif()
  set(extra)
  if(game_FUNCTIONS)
    list(APPEND extra FUNCTIONS ${game_FUNCTIONS})
  endif()
  if(game_SHARDS)
    list(APPEND extra SHARDS ${game_SHARDS})
  endif()
  if(game_GUEST_TARGET)
    list(APPEND extra GUEST_TARGET ${game_GUEST_TARGET})
  endif()
  marlix_generate_units(${library} ELF ${game_EXECUTABLE} ${table_argument} ${extra})
  # The game's table inserts calls of the widescreen routines.
  target_link_libraries(${library} PUBLIC marlix_generated_widescreen)
  # Only the game's own table, which marlixc accepts for the game's own release alone, turns on
  # the game profile at its fixed addresses.
  if(table STREQUAL MARLIX_GAME_TABLE_DEFAULT)
    target_sources(${library} PRIVATE ${MARLIX_GENERATED_SOURCE_DIR}/game_release.cpp)
  else()
    target_sources(${library} PRIVATE ${MARLIX_GENERATED_SOURCE_DIR}/other_release.cpp)
  endif()
endfunction()

# A guest program built from C or assembly and translated into its own namespace:
#
#   marlix_add_recompiled_program(<name> SOURCES <files...> [GAME_TABLE <file>] [REFERENCE]
#                                 [SHARDS <count>])
#
# makes guest_<name> (the executable, through marlix_add_guest_program) and the library
# recompiled_<name> with namespace marlix::<name>. REFERENCE also links the same sources with
# programs/linux_start.c as a static Linux program <name>.linux and runs it under qemu-mipsel at
# build time; its output, the result buffer, is <name>.expected. Sets <name>_ELF,
# <name>_UNITS_DIR, <name>_LINUX and <name>_REFERENCE in the caller (empty when the guest
# toolchain or qemu-mipsel is missing).
find_program(MARLIX_QEMU_MIPSEL qemu-mipsel)

function(marlix_add_recompiled_program name)
  cmake_parse_arguments(PARSE_ARGV 1 p "REFERENCE" "GAME_TABLE;SHARDS" "SOURCES")
  set(${name}_ELF "" PARENT_SCOPE)
  set(${name}_LINUX "" PARENT_SCOPE)
  set(${name}_REFERENCE "" PARENT_SCOPE)
  set(programs ${MARLIX_GUEST_DIR}/programs)
  set(sources)
  foreach(source ${p_SOURCES})
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${source})
  endforeach()
  file(GLOB headers CONFIGURE_DEPENDS ${programs}/*.h)
  set(guest_sources ${sources})
  if(p_REFERENCE)
    list(PREPEND guest_sources ${programs}/psp_main.c)
  endif()
  marlix_add_guest_program(guest_${name} SOURCES ${guest_sources} FLAGS -fno-toplevel-reorder DEPENDS ${headers})
  if(NOT guest_${name}_ELF)
    return()
  endif()
  set(table)
  if(p_GAME_TABLE)
    get_filename_component(p_GAME_TABLE ${p_GAME_TABLE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(table GAME_TABLE ${p_GAME_TABLE})
  endif()
  set(shards)
  if(p_SHARDS)
    set(shards SHARDS ${p_SHARDS})
  endif()
  marlix_generate_units(recompiled_${name} ELF ${guest_${name}_ELF} GUEST_TARGET guest_${name}
                        NAMESPACE ${name} ${table} ${shards})
  set(${name}_ELF ${guest_${name}_ELF} PARENT_SCOPE)
  set(${name}_UNITS_DIR ${CMAKE_CURRENT_BINARY_DIR}/recompiled_${name}_units PARENT_SCOPE)
  if(NOT p_REFERENCE OR NOT MARLIX_QEMU_MIPSEL)
    return()
  endif()
  set(linux ${CMAKE_CURRENT_BINARY_DIR}/${name}.linux)
  set(expected ${CMAKE_CURRENT_BINARY_DIR}/${name}.expected)
  add_custom_command(
    OUTPUT ${linux}
    COMMAND ${MARLIX_GUEST_CC} ${MARLIX_GUEST_CFLAGS} -fno-toplevel-reorder ${programs}/linux_start.c
            ${sources} -static -nostdlib -e __start -Wl,--build-id=none -o ${linux}
    DEPENDS ${programs}/linux_start.c ${headers} ${sources}
    COMMENT "Building the reference program ${name}.linux"
    VERBATIM)
  add_custom_command(
    OUTPUT ${expected}
    COMMAND sh -c "\"$0\" \"$1\" > \"$2\"" ${MARLIX_QEMU_MIPSEL} ${linux} ${expected}
    DEPENDS ${linux}
    COMMENT "Running ${name}.linux under qemu-mipsel"
    VERBATIM)
  add_custom_target(reference_${name} DEPENDS ${expected})
  add_dependencies(recompiled_${name} reference_${name})
  set(${name}_LINUX ${linux} PARENT_SCOPE)
  set(${name}_REFERENCE ${expected} PARENT_SCOPE)
endfunction()
