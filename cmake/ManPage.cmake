# Makes a program's manual page with help2man, gzipped as Debian has them:
#   cmake -DHELP2MAN=... -DDIR=<folder of the program> -DPROGRAM=<name> -DINCLUDE=<.h2m>
#         -DOUT=<page.1> [-DSUBCOMMANDS=ON] -P ManPage.cmake
# The page's one-line NAME is the first line of the program's --help ("tarvo-cli: ..."), so
# that it too is written once, in the program. The program is found through PATH, so that the
# page names it by its bare name rather than by the build folder's path.
# With SUBCOMMANDS, every subcommand that the --help lists gets a page of its own beside OUT,
# <program>-<subcommand>.1.gz (as git has them), made from `<program> <subcommand> --help`,
# and the program's page names them all in SEE ALSO: a new subcommand or option needs no edit
# here or in the include.
get_filename_component(folder ${OUT} DIRECTORY)

# help2man files the headings of the help's footers ("Exit status:", "Keys after Ctrl+]:")
# and the subcommands' list as subsections of OPTIONS, and a footer's one-line pointer
# ("Exit statuses: see ...") as a paragraph of the section before; each is a section of its
# own.
function(make_page page name)  # help2man's further arguments
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PATH=${DIR} LC_ALL=C.UTF-8
            ${HELP2MAN} --no-info --section=1 --name=${name} --output=${page} ${ARGN} ${PROGRAM}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed on ${PROGRAM} ${ARGN}")
  endif()
  file(READ ${page} text)
  string(REGEX MATCHALL "\n\\.SS \"[^\"\n]*:\"\n" headings "${text}")
  foreach(heading ${headings})
    string(REGEX REPLACE "^\n\\.SS \"(.*):\"\n$" "\\1" title "${heading}")
    string(TOUPPER "${title}" title)
    string(REPLACE "${heading}" "\n.SH \"${title}\"\n" text "${text}")
  endforeach()
  string(REGEX MATCHALL "\n\\.PP\n[A-Z][a-z ]*: see [^\n]*\n" pointers "${text}")
  foreach(pointer ${pointers})
    string(REGEX REPLACE "^\n\\.PP\n([^:]*): see ([^\n]*)\n$" "\\1" title "${pointer}")
    string(REGEX REPLACE "^\n\\.PP\n([^:]*): see ([^\n]*)\n$" "\\2" where "${pointer}")
    string(TOUPPER "${title}" title)
    string(REPLACE "${pointer}" "\n.SH \"${title}\"\nSee ${where}\n" text "${text}")
  endforeach()
  file(WRITE ${page} "${text}")
  execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip failed on ${page}")
  endif()
endfunction()

execute_process(COMMAND ${DIR}/${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help ended with ${status}")
endif()
string(REGEX MATCH "^[^\n]*" first "${help}")
string(REGEX REPLACE "^[^:]*: *" "" name "${first}")
set(includes --include=${INCLUDE})

if(SUBCOMMANDS)
  file(GLOB stale ${folder}/${PROGRAM}-*.1 ${folder}/${PROGRAM}-*.1.gz)
  if(stale)
    file(REMOVE ${stale})
  endif()
  execute_process(COMMAND ${DIR}/${PROGRAM} --version OUTPUT_VARIABLE version
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "^[^ ]* " "" version "${version}")
  # The subcommands' list: "  name   what it does", from "Subcommands:" to the next blank line.
  string(REGEX MATCH "\nSubcommands:\n(  [^\n]+\n)+" listing "${help}")
  string(REGEX MATCHALL "\n  [^ \n]+ +[^\n]+" rows "${listing}")
  if(NOT rows)
    message(FATAL_ERROR "${PROGRAM} --help lists no subcommands")
  endif()
  set(see_also "[SEE ALSO]\n")
  foreach(row ${rows})
    string(REGEX REPLACE "^\n  ([^ ]+) +(.*)$" "\\1" sub "${row}")
    string(REGEX REPLACE "^\n  ([^ ]+) +(.*)$" "\\2" what "${row}")
    set(sub_include ${folder}/${PROGRAM}-${sub}.h2m)
    file(WRITE ${sub_include} "[SEE ALSO]\n.BR ${PROGRAM} (1)\n")
    make_page(${folder}/${PROGRAM}-${sub}.1 "${what}" "--help-option=${sub} --help"
              "--version-string=${PROGRAM}-${sub} ${version}" --include=${sub_include})
    string(APPEND see_also ".BR ${PROGRAM}-${sub} (1),\n")
  endforeach()
  file(WRITE ${folder}/${PROGRAM}-subcommands.h2m "${see_also}")
  # First, so that the subcommands' pages lead SEE ALSO.
  list(PREPEND includes --include=${folder}/${PROGRAM}-subcommands.h2m)
endif()

make_page(${OUT} "${name}" ${includes})
