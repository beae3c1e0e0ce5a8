# Configures a build of the program from an executable that is not the game's, with the default
# game table, runs its translation and checks what the player is told.
#
#   cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<dir> -DEXECUTABLE=<elf> -DMARLIXC=<marlixc> -P <this>
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G Ninja -DMARLIX_BUILD_TESTS=OFF
          -DMARLIX_BUILD_BENCHMARKS=OFF -DMARLIX_GAME_EXECUTABLE=${EXECUTABLE}
          -DMARLIX_MARLIXC=${MARLIXC}
  RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "configuring failed:\n${out}${err}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR} --target marlix_game_generated_translation
  RESULT_VARIABLE built OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(built EQUAL 0)
  message(FATAL_ERROR "the translation accepted an executable the game table does not fit")
endif()
file(SHA256 ${EXECUTABLE} digest)
set(expected
    "marlixc error: ${EXECUTABLE} is not the executable this program is made for."
    "The program is made for the game's own release"
    "looked for \"swc1 f0, -16972(gp)\" within 64 words from 0x08975DA4 and did not find it"
    "SHA-256 of the file: ${digest}"
    "MARLIX_GAME_TABLE=none MARLIX_GAME_EXECUTABLE=${EXECUTABLE} ./scripts/run.sh")
foreach(text IN LISTS expected)
  string(FIND "${out}${err}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing \"${text}\" in:\n${out}${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
