# Runs the tracker table generator and compares its four tables with the
# committed ones. RUN: the emulator of a cross-built generator (empty for a
# host build).
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${RUN} ${GEN} --tracker ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generator failed (${rc})")
endif()
foreach(t face_t1.inc face_t2.inc face_t3.inc face_t3m.inc)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${t} ${REF}/${t} RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "${REF}/${t} differs from the generator's output ${OUT}/${t}")
  endif()
endforeach()
