# cmake -DGENERATOR=<tool> -DEXPECTED=<committed clip> -DOUTPUT=<scratch file> -P regenerate_and_compare.cmake
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${GENERATOR} ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the clip generator failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${EXPECTED} RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "the generated clip differs from ${EXPECTED}; if the generator was changed "
                      "on purpose, rewrite the clip with the regenerate_test_clip target")
endif()
