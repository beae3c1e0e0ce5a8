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
set(MARLIX_GAME_EXECUTABLE "" CACHE FILEPATH "The decrypted game executable to translate into the program")
set(MARLIX_GAME_FUNCTIONS "" CACHE FILEPATH "Optional function list (functions.csv) of the game executable")
set(MARLIX_GAME_SHARDS 24 CACHE STRING "Translation units the game's generated units are compiled in")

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
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND marlixc ${args}
    DEPENDS marlixc ${inputs}
    COMMENT "Translating ${gen_ELF} with marlixc"
    VERBATIM)
  add_library(${library} STATIC ${outputs})
  target_link_libraries(${library} PUBLIC marlix_runtime marlix_generated_support)
  target_include_directories(${library} PRIVATE ${dir})
  if(gen_GUEST_TARGET)
    add_dependencies(${library} ${gen_GUEST_TARGET})
  endif()
endfunction()
