# The layers that the folders show, checked on the tree as it stands:
#   cmake -DROOT=<source dir> -DBUILD=<build dir> -P check_layers.cmake
# The units (system, serial, bootloader, terminal) include nothing of the window; system
# includes none of the units; tarvo-cli links neither the window framework nor Qt.
set(failures "")

function(check_includes folder pattern why)
  file(GLOB_RECURSE files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(f ${files})
    file(STRINGS "${f}" lines REGEX "^#include [<\"](${pattern})")
    foreach(line ${lines})
      file(RELATIVE_PATH rel "${ROOT}" "${f}")
      list(APPEND failures "${rel}: ${line} (${why})")
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

foreach(unit system serial bootloader terminal)
  check_includes(${unit} "app/|framework/|resources/|cli/|Q[A-Za-z]+" "a unit knows no window")
endforeach()
check_includes(system "serial/|bootloader/|terminal/" "system services sit below the units")

set(link "${BUILD}/CMakeFiles/tarvo-cli.dir/link.txt")
if(EXISTS "${link}")
  file(READ "${link}" text)
  if(text MATCHES "tarvo_framework|tarvo_app|Qt6")
    list(APPEND failures "tarvo-cli links the window framework or Qt: ${text}")
  endif()
else()
  list(APPEND failures "no link line for tarvo-cli at ${link}")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Layer rules broken:\n  ${text}")
endif()
message(STATUS "Layer rules hold")
