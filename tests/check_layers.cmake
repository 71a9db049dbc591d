# The layers that the folders show, checked on the tree as it stands:
#   cmake -DROOT=<source dir> -DBUILD=<build dir> -P check_layers.cmake
# The units (system, serial, bootloader, terminal, board) include nothing of the window;
# system includes none of the units; the command line's libraries point down only; tarvo-cli
# links neither the window framework nor Qt.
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

foreach(unit system serial bootloader terminal transfer board)
  check_includes(${unit} "app/|framework/|resources/|cli/|Q[A-Za-z]+" "a unit knows no window")
endforeach()
check_includes(system "serial/|bootloader/|terminal/|transfer/|board/" "system services sit below the units")
check_includes(serial "bootloader/|terminal/|transfer/|board/" "the serial layer sits below the units")
check_includes(transfer "bootloader/|terminal/|board/" "the transfer unit stands on the serial layer alone")
# The command line's libraries: common below flash and the monitor, which know nothing of
# each other or of the program's own wiring.
check_includes(cli/common "cli/flash/|cli/monitor/|cli/[a-z_]+\\.h" "cli/common sits below the commands")
check_includes(cli/flash "cli/monitor/|cli/[a-z_]+\\.h|board/" "flashing knows no monitor")
check_includes(cli/monitor "cli/flash/|cli/[a-z_]+\\.h|board/" "the monitor knows no flashing")
check_includes(cli/transfer "cli/monitor/|cli/[a-z_]+\\.h|board/" "a transfer knows no monitor")

# What the programs link, as the configure step found it (cmake/LinkClosure.cmake).
function(check_links program pattern why)
  set(file "${BUILD}/layers/${program}.links")
  if(NOT EXISTS "${file}")
    list(APPEND failures "no list of what ${program} links at ${file}")
  else()
    file(STRINGS "${file}" libs)
    list(FILTER libs EXCLUDE REGEX "^#")
    foreach(lib ${libs})
      if(lib MATCHES "${pattern}")
        list(APPEND failures "${program} links ${lib} (${why})")
      endif()
    endforeach()
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check_links(tarvo-cli "^(tarvo_framework|tarvo_app|tarvo_resources|Qt6::)" "the command line has no window")
check_links(tarvo-board "^(tarvo_framework|tarvo_app|tarvo_resources|tarvo_cli_|Qt6::)" "the board is a unit of its own")

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Layer rules broken:\n  ${text}")
endif()
message(STATUS "Layer rules hold")
