# Runs the HDR example and the bracket tool the way a user would: usage and
# unreadable files answered 2, a size below the pass's smallest refused, a
# bracket written at the size asked, and a whole run on the default bracket
# that leaves the four pictures. EXAMPLE, BRACKET: the programs; WORK: a
# scratch folder.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(expect_run prog code text)
  execute_process(COMMAND ${prog} ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL code)
    message(FATAL_ERROR "'${ARGN}': exit ${rc}, expected ${code}\n${out}${err}")
  endif()
  string(FIND "${out}${err}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "'${ARGN}': no '${text}' in\n${out}${err}")
  endif()
endfunction()

expect_run(${EXAMPLE} 2 "usage:" a b c)
expect_run(${EXAMPLE} 2 "cannot read ${WORK}/missing.png" ${WORK}/missing.png)
expect_run(${EXAMPLE} 2 "cannot read ${WORK}/missing.png" ${WORK}/missing.png ${WORK}/missing.png)
expect_run(${BRACKET} 2 "144 to 16384" ${PHOTO} ${WORK}/b 142 200)
expect_run(${BRACKET} 0 "(160 x 146)" ${PHOTO} ${WORK}/b 160 147)
file(SIZE ${WORK}/b/hdr_dark.nv21 n)
if(NOT n EQUAL 35040)
  message(FATAL_ERROR "hdr_dark.nv21 holds ${n} bytes, expected 160 x 146 x 3 / 2 = 35040")
endif()
foreach(f hdr_bright.nv21 hdr_dark.png hdr_bright.png hdr_bracket.txt)
  if(NOT EXISTS ${WORK}/b/${f})
    message(FATAL_ERROR "the bracket tool wrote no ${f}")
  endif()
endforeach()
# Two exposures of the user's (the bracket just written) and the default run.
expect_run(${EXAMPLE} 0 "status 0" ${WORK}/b/hdr_dark.png ${WORK}/b/hdr_bright.png)
expect_run(${EXAMPLE} 0 "HDR pass" ${PHOTO})
foreach(f hdr_dark.png hdr_bright.png hdr_result.png hdr_side_by_side.png)
  if(NOT EXISTS ${WORK}/out/${f})
    message(FATAL_ERROR "the HDR example wrote no out/${f}")
  endif()
endforeach()
