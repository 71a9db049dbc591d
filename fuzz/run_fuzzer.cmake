# One bounded run of a fuzz target, for CTest:
#   cmake -DFUZZER=<target> -DSEEDS=<corpus> -DWORK=<folder> -DOPTIONS=<libFuzzer options> -P
# The fuzzer writes what it finds into the first folder it is given: a fresh one in the build
# tree, so that the committed corpus stays as committed and every run starts from it alone.
# An input that breaks a property is kept beside it as <WORK>-crash-<hash>.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${FUZZER}" ${OPTIONS} "-artifact_prefix=${WORK}-" "${WORK}" "${SEEDS}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${status}); the input is kept as ${WORK}-*")
endif()
