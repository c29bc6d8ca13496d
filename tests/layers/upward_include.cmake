# Compiles a file holding one include twice: with the include path of the floor below the
# header's (which must fail for want of that header) and with its own floor's (which must pass).
# Arguments: COMPILER, HEADER, BELOW and FLOOR (include folders joined by "|"), IMPLICIT (the
# compiler's own include folders, joined the same way, left out: given as -I they can upset
# #include_next), WORK_DIR.
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK_DIR})
set(probe ${WORK_DIR}/probe.cpp)
file(WRITE ${probe} "#include \"${HEADER}\"\n")

function(compile_probe dirs out_result out_text)
  string(REPLACE "|" ";" dirs "${dirs}")
  string(REPLACE "|" ";" implicit "${IMPLICIT}")
  set(flags "")
  foreach(dir ${dirs})
    if(NOT dir IN_LIST implicit)
      list(APPEND flags "-I${dir}")
    endif()
  endforeach()
  execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only ${flags} ${probe}
    RESULT_VARIABLE result OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_result} ${result} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

compile_probe("${BELOW}" result text)
if(result EQUAL 0)
  message(FATAL_ERROR "${HEADER} compiled with the include path of the floor below it")
endif()
string(REGEX MATCH "${HEADER}[^\n]*(No such file|not found)" missing "${text}")
if(NOT missing)
  message(FATAL_ERROR "${HEADER} failed with the floor below for another reason:\n${text}")
endif()

compile_probe("${FLOOR}" result text)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${HEADER} did not compile with its own floor's include path:\n${text}")
endif()
message(STATUS "${HEADER}: not found from the floor below, found from its own floor")
