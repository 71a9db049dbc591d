# Makes one program's manual page with help2man:
#   cmake -DHELP2MAN=... -DDIR=<folder of the program> -DPROGRAM=<name> -DINCLUDE=<.h2m>
#         -DOUT=<page.1> -P ManPage.cmake
# The page's one-line NAME is the first line of the program's --help ("tarvo-cli: ..."), so
# that it too is written once, in the program. The program is found through PATH, so that the
# page names it by its bare name rather than by the build folder's path.
execute_process(COMMAND ${DIR}/${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help ended with ${status}")
endif()
string(REGEX MATCH "^[^\n]*" first "${help}")
string(REGEX REPLACE "^[^:]*: *" "" name "${first}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PATH=${DIR} LC_ALL=C.UTF-8
          ${HELP2MAN} --no-info --section=1 --name=${name} --include=${INCLUDE} --output=${OUT}
          ${PROGRAM}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}")
endif()
