# What the Windows zip and the installer hold, laid out by cmake --install: the two programs
# side by side (a portable folder: nothing is looked up elsewhere), the READMEs and the
# licence. README-Windows.txt takes its exit statuses from the installed tarvo-cli.exe's
# --help, so it never falls behind the program; that needs bash, and Wine where the build is
# a cross build (CMAKE_CROSSCOMPILING_EMULATOR).
set(tarvo_programs tarvo-cli)
if(TARGET tarvo)
  list(APPEND tarvo_programs tarvo)
endif()
install(TARGETS ${tarvo_programs} RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

# On Windows itself, the bash of Git or MSYS2: the one in System32 belongs to WSL, which cannot
# run the script on Windows paths.
find_program(TARVO_BASH bash)
if(CMAKE_HOST_WIN32 AND TARVO_BASH MATCHES "[Ss]ystem32")
  set(TARVO_BASH "")
endif()
if(TARVO_BASH AND (NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR))
  set(tarvo_run_cli ${CMAKE_CROSSCOMPILING_EMULATOR})
  install(CODE "
    execute_process(
      COMMAND \"${TARVO_BASH}\" \"${PROJECT_SOURCE_DIR}/scripts/readme-windows.sh\"
              \"${PROJECT_SOURCE_DIR}/resources/windows/README-Windows.txt.in\" \"${PROJECT_VERSION}\"
              ${tarvo_run_cli} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/tarvo-cli.exe\"
      OUTPUT_FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/README-Windows.txt\"
      RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"README-Windows.txt could not be made: \${status}\")
    endif()")
else()
  message(STATUS "cmake --install leaves README-Windows.txt out: it needs bash, and "
                 "CMAKE_CROSSCOMPILING_EMULATOR in a cross build")
endif()
