# Options every target of the project is built with.
#
# Guest floating-point results are fixed bit for bit, so the compiler may never contract a
# multiply and an add into one fused operation, nor relax IEEE semantics in any other way.
add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra -Wno-unused-parameter)

if(MARLIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(MARLIX_TSAN)
  if(MARLIX_SANITIZE)
    message(FATAL_ERROR "MARLIX_TSAN and MARLIX_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# Sources of a subsystem folder: every .cpp file in it and in its subject subfolders. A subfolder
# with a CMakeLists.txt of its own builds apart, and so does one named after EXCLUDE. Folders are
# split into one file per idea, so listing them by hand would only be a second place to forget one.
function(marlix_folder_sources out_var)
  cmake_parse_arguments(PARSE_ARGV 1 folder "" "" "EXCLUDE")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE own_lists ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  set(apart ${folder_EXCLUDE})
  foreach(list ${own_lists})
    get_filename_component(dir ${list} DIRECTORY)
    file(RELATIVE_PATH dir ${CMAKE_CURRENT_SOURCE_DIR} ${dir})
    list(APPEND apart ${dir})
  endforeach()
  foreach(dir ${apart})
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()
