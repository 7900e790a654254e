# Runs at ctest time (from the include file that tarvelo_discover_suites
# writes): asks a GoogleTest program for its tests and registers one CTest
# test per test suite, "<Suite>.*", which runs the suite's tests in one
# process (--gtest_filter=<Suite>.*). The program's own output names every
# test with its result ("[ RUN      ]", "[       OK ]", "[  SKIPPED ]",
# "[  FAILED  ]").
#
# Why not one process per test: each start of a sanitizer-built test
# program (Qt, the dynamic loader, the sanitizer's set-up and its leak check
# at exit) costs about a second of processor time, and a process's servers
# (moto_server) start again for every test; a suite's tests share a fixture
# class and are written to run one after another.
#
# A suite counts as skipped only when every test in it was skipped (gtest's
# summary "[  SKIPPED ] <all of them> tests"); a suite with failures fails;
# a suite with passed and skipped tests passes, and its output lists the
# skipped ones. Suites whose tests are all disabled are registered disabled.
#
# Each suite also writes GoogleTest's XML report to
# RESULTS_DIRECTORY/<Program>.<Suite>.xml, from which the test command lists
# every skipped test with its reason (scripts/skipped-tests.sh).
#
# Arguments: EXECUTABLE, WORKING_DIRECTORY, CTEST_FILE, RESULTS_DIRECTORY, LABELS (a list),
# TIMEOUT (per test: a suite gets it once per test it holds), COST (or
# empty), DISCOVERY_TIMEOUT, ENVIRONMENT (one "NAME=value" for the listing
# and the suites, or empty).

function(tarvelo_register_suites)
  cmake_parse_arguments(S "" "EXECUTABLE;WORKING_DIRECTORY;CTEST_FILE;RESULTS_DIRECTORY;TIMEOUT;COST;DISCOVERY_TIMEOUT;ENVIRONMENT"
                        "LABELS" ${ARGN})
  if(S_ENVIRONMENT MATCHES "^([^=]+)=(.*)$")
    set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
  endif()
  execute_process(
    COMMAND "${S_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${S_WORKING_DIRECTORY}"
    TIMEOUT ${S_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${S_EXECUTABLE} failed (${result}):\n${output}\n${errors}")
  endif()

  # "Suite." at the start of a line (maybe followed by "  # TypeParam = ..."),
  # then "  Test" lines (maybe followed by "  # GetParam() = ...").
  string(REPLACE ";" "\\;" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites)
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
      set(suite "${CMAKE_MATCH_1}")
      list(FIND suites "${suite}" known)
      if(known EQUAL -1)
        list(APPEND suites "${suite}")
        set(enabled_${suite} 0)
      endif()
    elseif(suite AND line MATCHES "^  ([^ #]+)")
      if(NOT suite MATCHES "^DISABLED_" AND NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
        math(EXPR enabled_${suite} "${enabled_${suite}} + 1")
      endif()
    endif()
  endforeach()

  set(text "")
  get_filename_component(program "${S_EXECUTABLE}" NAME)
  foreach(suite IN LISTS suites)
    set(name "${program}.${suite}")
    string(APPEND text "add_test([==[${name}]==] [==[${S_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==]"
                       " [==[--gtest_output=xml:${S_RESULTS_DIRECTORY}/${name}.xml]==])\n")
    set(count ${enabled_${suite}})
    if(count EQUAL 0)
      string(APPEND text "set_tests_properties([==[${name}]==] PROPERTIES DISABLED TRUE)\n")
      continue()
    endif()
    math(EXPR timeout "${S_TIMEOUT} * ${count}")
    if(count EQUAL 1)
      set(skipped "\\[  SKIPPED \\] 1 test, listed below:")
    else()
      set(skipped "\\[  SKIPPED \\] ${count} tests, listed below:")
    endif()
    string(APPEND text "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${S_WORKING_DIRECTORY}]==]"
                       " TIMEOUT ${timeout} SKIP_REGULAR_EXPRESSION [==[${skipped}]==]")
    if(S_ENVIRONMENT)
      string(APPEND text " ENVIRONMENT [==[${S_ENVIRONMENT}]==]")
    endif()
    if(S_LABELS)
      string(APPEND text " LABELS [==[${S_LABELS}]==]")
    endif()
    if(S_COST)
      string(APPEND text " COST ${S_COST}")
    endif()
    string(APPEND text ")\n")
  endforeach()
  file(WRITE "${S_CTEST_FILE}" "${text}")
endfunction()
