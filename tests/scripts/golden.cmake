# Runs the script driver on one description and compares its output with the
# expected file, line for line. A run that reports an error must end with exit
# code 1, any other with 0. The runs trace (TARNEK_SCRIPT_TRACE=1), except
# for a description with the line "# run without TARNEK_SCRIPT_TRACE".
file(READ ${SCRIPT} description)
if(description MATCHES "(^|\n)# run without TARNEK_SCRIPT_TRACE\r?\n")
  unset(ENV{TARNEK_SCRIPT_TRACE})
else()
  set(ENV{TARNEK_SCRIPT_TRACE} 1)
endif()
execute_process(COMMAND ${DRIVER} ${SCRIPT} OUTPUT_VARIABLE actual ERROR_VARIABLE errors RESULT_VARIABLE status)
set(want 0)
if(actual MATCHES "(^|\n)([0-9]+: )?(compile )?error: ")
  set(want 1)
endif()
if(NOT status EQUAL want)
  message(FATAL_ERROR "script_run ended with ${status}, expected ${want}: ${errors}")
endif()
file(READ ${EXPECTED} expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "output differs from ${EXPECTED}\n--- expected\n${expected}--- actual\n${actual}")
endif()
