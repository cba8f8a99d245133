# The checks of qx9713k-sim's command lines: each file beside this one (one per step, or per group of
# a step's cases) runs the program with its command lines and checks the exit code and what it
# printed: its options, the meanings of the status codes it prints and the values the board sets.
# Each file is a test of its own (program_<file>), so they run in parallel.
# Usage: cmake -DPROGRAM=path/to/qx9713k-sim -P <file>.cmake
#
# A file about one step sets STEPS (a --steps list): each of its command lines then runs with
# --steps STEPS, so it runs that step and the steps it needs, not the whole main road.
#
# Each command line runs once per file: the checks that name the same arguments (with the same STEPS)
# look at that one run's exit code and output.
function(qx_run)
  string(MD5 key "${ARGN}")
  get_property(ran GLOBAL PROPERTY qx_run_${key} SET)
  if(NOT ran)
    execute_process(COMMAND ${PROGRAM} ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr)
    set_property(GLOBAL PROPERTY qx_run_${key} "${code}")
    set_property(GLOBAL PROPERTY qx_run_${key}_stdout "${stdout}")
    set_property(GLOBAL PROPERTY qx_run_${key}_stderr "${stderr}")
  endif()
  get_property(value GLOBAL PROPERTY qx_run_${key})
  set(code "${value}" PARENT_SCOPE)
  get_property(value GLOBAL PROPERTY qx_run_${key}_stdout)
  set(stdout "${value}" PARENT_SCOPE)
  get_property(value GLOBAL PROPERTY qx_run_${key}_stderr)
  set(stderr "${value}" PARENT_SCOPE)
endfunction()

# expect(EXIT STREAM PATTERN ARGUMENTS...): the program run with ARGUMENTS exits with EXIT and its
# STREAM (stdout or stderr) matches PATTERN. A usage error (exit 2) must also leave stdout empty:
# nothing ran.
function(expect exit stream pattern)
  set(arguments ${ARGN})
  if(DEFINED STEPS)
    list(PREPEND arguments --steps ${STEPS})
  endif()
  qx_run(${arguments})
  set(problem "")
  if(NOT code EQUAL exit)
    string(APPEND problem " exit code ${code}, expected ${exit};")
  endif()
  if(NOT "${${stream}}" MATCHES "${pattern}")
    string(APPEND problem " ${stream} does not match \"${pattern}\";")
  endif()
  if(exit EQUAL 2 AND NOT stdout STREQUAL "")
    string(APPEND problem " a usage error printed to stdout;")
  endif()
  if(problem)
    list(JOIN arguments " " shown)
    message(SEND_ERROR "qx9713k-sim ${shown}:${problem}\n--- stdout:\n${stdout}--- stderr:\n${stderr}")
  endif()
endfunction()

# absent(PATTERN ARGUMENTS...): the program run with ARGUMENTS prints nothing on stdout that matches.
function(absent pattern)
  set(arguments ${ARGN})
  if(DEFINED STEPS)
    list(PREPEND arguments --steps ${STEPS})
  endif()
  qx_run(${arguments})
  if("${stdout}" MATCHES "${pattern}")
    list(JOIN arguments " " shown)
    message(SEND_ERROR "qx9713k-sim ${shown}: stdout matches \"${pattern}\" (\"${CMAKE_MATCH_0}\")")
  endif()
endfunction()

# ends(ARGUMENTS...): the program run with ARGUMENTS ends as a run may end, whatever the value: 0
# after "all steps passed", 1 with the step that failed named ("[step] FAILED" last), or 2 with a
# usage error on stderr before anything ran; never by a signal or an abort. The tables of every
# value an option's help documents go through it.
function(ends)
  set(arguments ${ARGN})
  if(DEFINED STEPS)
    list(PREPEND arguments --steps ${STEPS})
  endif()
  qx_run(${arguments})
  set(problem "")
  if(code STREQUAL "0")
    if(NOT stdout MATCHES "qx9713k-sim: all steps passed\n$")
      set(problem " exit 0 without \"all steps passed\" at the end;")
    endif()
  elseif(code STREQUAL "1")
    if(NOT stdout MATCHES "\\[[a-z0-9-]+ *\\] FAILED\n$")
      set(problem " exit 1 without the failed step named at the end;")
    endif()
  elseif(code STREQUAL "2")
    if(NOT stdout STREQUAL "" OR NOT stderr MATCHES "^qx9713k-sim: --[a-z0-9-]+")
      set(problem " exit 2 without a usage error naming an option, or after something ran;")
    endif()
  else()
    set(problem " ended by \"${code}\";")
  endif()
  if(problem)
    list(JOIN arguments " " shown)
    message(SEND_ERROR "qx9713k-sim ${shown}:${problem}\n--- stdout:\n${stdout}--- stderr:\n${stderr}")
  endif()
endfunction()
