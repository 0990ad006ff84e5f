# Writes the ctest entries of one unit test program, one entry for each test
# suite: the suite's tests run in one process, one after the other, as
# --gtest_filter=Suite.* selects them. Far fewer processes start than with one
# entry per test, and a suite that leaves state behind for its next test is
# found, since its tests share the process.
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
foreach(line ${lines})
  # A suite's line starts in the first column and ends with a dot, before any comment.
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${PREFIX}.${suite}")
    string(APPEND text "add_test([=[${name}]=] [=[${PROGRAM}]=] [=[--gtest_filter=${suite}.*]=] --gtest_color=no)\n")
    string(APPEND text "set_tests_properties([=[${name}]=] PROPERTIES LABELS [=[${LABELS}]=] ENVIRONMENT [=[${ENVIRONMENT}]=]")
    if(FIXTURES)
      string(APPEND text " FIXTURES_REQUIRED [=[${FIXTURES}]=]")
    endif()
    string(APPEND text ")\n")
    list(APPEND names "${name}")
  endif()
endforeach()
string(APPEND text "set(${PREFIX}_SUITES [=[${names}]=])\n")
file(WRITE ${OUTPUT} "${text}")
