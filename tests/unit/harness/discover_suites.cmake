# Writes the ctest entries of one unit test program, one entry for each test
# suite: the suite's tests run in one process, one after the other, as
# --gtest_filter=Suite.* selects them. Far fewer processes start than with one
# entry per test, and a suite that leaves state behind for its next test is
# found, since its tests share the process.
#
# A value-parameterised suite (Depths/Suite, its tests named Test/0, Test/1
# or Test/Depth24, ...) gets one entry for each parameter instead
# (prefix.Depths/Suite/0 runs --gtest_filter=Depths/Suite.*/0): fixtures such
# as the whole viewer allow one of it per process, so every parameter runs in
# a process of its own. An entry whose program ends with 77 (a test skipped,
# none failed) is reported as skipped, never as passed.
#
#   cmake -DPROGRAM=path -DPREFIX=name -DOUTPUT=file.cmake -DLABELS=a|b
#         -DENVIRONMENT=A=1|B=2 -DFIXTURES=name -P discover_suites.cmake
string(REPLACE "|" ";" LABELS "${LABELS}")
string(REPLACE "|" ";" ENVIRONMENT "${ENVIRONMENT}")
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${listing}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(text "")
set(names "")
set(suites "")
foreach(line ${lines})
  # A suite's line starts in the first column and ends with a dot, before any comment.
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(params_${suite} "")
  # A test of a value-parameterised suite: its name ends in /parameter, and a
  # comment gives the value.
  elseif(line MATCHES "^  [^ ]+/([^ /]+) +# GetParam\\(\\)")
    list(APPEND params_${suite} "${CMAKE_MATCH_1}")
  endif()
endforeach()
foreach(suite ${suites})
  list(REMOVE_DUPLICATES params_${suite})
  if(params_${suite})
    set(entries "")
    foreach(param ${params_${suite}})
      list(APPEND entries "${suite}/${param}|${suite}.*/${param}")
    endforeach()
  else()
    set(entries "${suite}|${suite}.*")
  endif()
  foreach(entry ${entries})
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 filter)
    set(name "${PREFIX}.${name}")
    string(APPEND text "add_test([=[${name}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${filter}]=] --gtest_color=no)\n")
    string(APPEND text "set_tests_properties([=[${name}]=] PROPERTIES LABELS [=[${LABELS}]=] ENVIRONMENT [=[${ENVIRONMENT}]=] SKIP_RETURN_CODE 77")
    if(FIXTURES)
      string(APPEND text " FIXTURES_REQUIRED [=[${FIXTURES}]=]")
    endif()
    string(APPEND text ")\n")
    list(APPEND names "${name}")
  endforeach()
endforeach()
string(APPEND text "set(${PREFIX}_SUITES [=[${names}]=])\n")
file(WRITE ${OUTPUT} "${text}")
