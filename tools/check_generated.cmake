# Runs a data generator and compares its output with the committed file.
# RUN: the emulator that runs a cross-built generator (empty for a host build).
# ARGS: arguments before the output path (optional).
execute_process(COMMAND ${RUN} ${GEN} ${ARGS} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generator failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${REF} RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "${REF} differs from the generator's output ${OUT}")
endif()
