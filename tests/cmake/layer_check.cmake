# The layer check's test (cmake -P): configures the tiny project in layer_check/ once per
# link graph and expects the good one to configure and each faulty one to fail with its line.
#   -DVORLAN_CMAKE_DIR=<the project's cmake/>  -DWORK_DIR=<scratch folder>
cmake_minimum_required(VERSION 3.25)
set(cases
    "good|0|"
    "upward|1|Layer check: low_a \\(layer low\\) links high_a \\(layer high\\), which is above it"
    "upward_interface|1|Layer check: low_b \\(layer low\\) links high_a \\(layer high\\), which is above it"
    "loop_in_layer|1|Layer check: a link loop: low_a -> low_b -> low_a"
    "loop_outside|1|Layer check: a link loop: low_b -> outside -> low_b")
set(failed 0)
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 shouldFail)
  list(LENGTH fields n)
  set(line "")
  if(n GREATER 2)
    list(GET fields 2 line)
  endif()
  file(REMOVE_RECURSE ${WORK_DIR}/${name})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/layer_check -B ${WORK_DIR}/${name}
                          -DCASE=${name} -DVORLAN_CMAKE_DIR=${VORLAN_CMAKE_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t]*\n[ \t]*" " " flat "${err}")
  if(shouldFail AND rc EQUAL 0)
    message(SEND_ERROR "${name}: configured although it should fail")
    set(failed 1)
  elseif(NOT shouldFail AND NOT rc EQUAL 0)
    message(SEND_ERROR "${name}: failed to configure:\n${err}")
    set(failed 1)
  elseif(line AND NOT flat MATCHES "${line}")
    message(SEND_ERROR "${name}: no line matching \"${line}\" in:\n${err}")
    set(failed 1)
  else()
    message(STATUS "${name}: as expected")
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "layer check test failed")
endif()
