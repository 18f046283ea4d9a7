# Runs the multi-frame HDR example the way a user would: usage, unreadable
# files, exposures of different sizes and too small a size answered 2 with a
# message; a run on a bracket made from a photo leaving the five pictures,
# then a run on those three pictures as the user's own exposures. EXAMPLE:
# the program; PHOTO: a photo; WORK: a scratch folder.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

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

expect_run(2 "usage:" a b)
expect_run(2 "cannot read ${WORK}/missing.png" ${WORK}/missing.png)
expect_run(2 "cannot read ${WORK}/missing.png" ${PHOTO} ${PHOTO} ${WORK}/missing.png)
# A photo of another size among the three, and one below the smallest size.
file(COPY /usr/share/doc/opencv-doc/examples/data/aloeL.jpg DESTINATION ${WORK})
expect_run(2 "must have one size" ${PHOTO} ${PHOTO} ${WORK}/aloeL.jpg)
file(COPY /usr/share/doc/opencv-doc/examples/data/HappyFish.jpg DESTINATION ${WORK})
expect_run(2 "at least 256 x 256" ${WORK}/HappyFish.jpg ${WORK}/HappyFish.jpg ${WORK}/HappyFish.jpg)
# The whole run on a bracket made from the photo, then on its three inputs.
expect_run(0 "HdrFront_Process: status" ${PHOTO})
foreach(f front_in0.png front_in1.png front_in2.png front_result.png front_side_by_side.png)
  if(NOT EXISTS ${WORK}/out/${f})
    message(FATAL_ERROR "the example wrote no out/${f}")
  endif()
endforeach()
file(MAKE_DIRECTORY ${WORK}/mine)
foreach(k 0 1 2)
  file(RENAME ${WORK}/out/front_in${k}.png ${WORK}/mine/e${k}.png)
endforeach()
file(REMOVE ${WORK}/out/front_result.png)
expect_run(0 "reference" ${WORK}/mine/e0.png ${WORK}/mine/e1.png ${WORK}/mine/e2.png)
if(NOT EXISTS ${WORK}/out/front_result.png)
  message(FATAL_ERROR "the run on three exposures wrote no out/front_result.png")
endif()
