# Runs the example program the way a user would and checks its answers:
# a usage error for a single picture, the unreadable file named, the minimum
# size stated, the pictures of an earlier run removed, and a whole run on the
# aloe pair. EXAMPLE: the program; WORK: a scratch folder.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/out)

function(expect_run code text)
  execute_process(COMMAND ${EXAMPLE} ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL code)
    message(FATAL_ERROR "'${ARGN}': exit ${rc}, expected ${code}\n${out}${err}")
  endif()
  string(FIND "${out}${err}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "'${ARGN}': no '${text}' in\n${out}${err}")
  endif()
endfunction()

expect_run(2 "usage:" ${WORK}/one.png)
expect_run(2 "usage:" a b c d)
expect_run(1 "cannot read the picture ${WORK}/missing.png" ${WORK}/missing.png ${WORK}/missing.png)
# An 8 x 8 grey picture (plain PGM).
set(pgm "P2\n8 8\n255\n")
foreach(i RANGE 63)
  string(APPEND pgm "128 ")
endforeach()
file(WRITE ${WORK}/tiny.pgm "${pgm}\n")
expect_run(1 "at least 64x64 pixels" ${WORK}/tiny.pgm ${WORK}/tiny.pgm)
expect_run(2 "field of view" ${WORK}/tiny.pgm ${WORK}/tiny.pgm wide)

# A small patterned pair the library may refuse: whatever the run's end, no
# picture of an earlier run is left standing.
set(pgm "P2\n64 64\n255\n")
foreach(y RANGE 63)
  foreach(x RANGE 63)
    math(EXPR v "(${x} * 7 + ${y} * 13) % 256")
    string(APPEND pgm "${v} ")
  endforeach()
endforeach()
file(WRITE ${WORK}/small.pgm "${pgm}\n")
foreach(f refocused disparity side_by_side)
  file(WRITE ${WORK}/out/${f}.png "")
endforeach()
execute_process(COMMAND ${EXAMPLE} ${WORK}/small.pgm ${WORK}/small.pgm WORKING_DIRECTORY ${WORK} OUTPUT_QUIET
                ERROR_QUIET)
foreach(f refocused disparity side_by_side)
  if(EXISTS ${WORK}/out/${f}.png)
    file(SIZE ${WORK}/out/${f}.png size)
    if(size EQUAL 0)
      message(FATAL_ERROR "out/${f}.png of an earlier run was left in place")
    endif()
  endif()
endforeach()

if(EXISTS /usr/share/doc/opencv-doc/examples/data/aloeL.jpg)
  foreach(f refocused disparity side_by_side)
    file(WRITE ${WORK}/out/${f}.png "")
  endforeach()
  expect_run(0 "wrote")
  foreach(f refocused disparity side_by_side)
    file(SIZE ${WORK}/out/${f}.png size)
    if(size LESS 1000)
      message(FATAL_ERROR "out/${f}.png was not written again (${size} bytes)")
    endif()
  endforeach()
endif()
