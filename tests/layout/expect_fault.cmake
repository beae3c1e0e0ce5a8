# Runs the layout check on a fixture tree and passes when it fails with the expected message.
execute_process(COMMAND ${CHECK} ${ROOT} RESULT_VARIABLE status OUTPUT_VARIABLE output)
if(NOT status EQUAL 1)
  message(FATAL_ERROR "the check exited with ${status} on ${ROOT}, expected 1:\n${output}")
endif()
string(FIND "${output}" "${EXPECTED}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the check's output lacks \"${EXPECTED}\":\n${output}")
endif()
