# Shared helpers for test, benchmark and fuzz targets.
include_guard(GLOBAL)

# tarvelo_discover_suites(<target> LABELS <...> [TIMEOUT <s>] [COST <s>] [QT])
# Registers the GoogleTest program's tests with CTest, one CTest test per
# test suite ("<Program>.<Suite>", its tests run in one process; see
# TarveloTestSuites.cmake). The list is read from the program when ctest
# starts and again whenever the program changes; a sanitizer build on a busy
# machine may need long for that, hence the discovery time limit.
# TIMEOUT: the limit of one test (300 s); a suite gets it once per test.
# COST: about how many seconds the program's slowest suite takes on two
# cores. ctest starts the costliest tests first; without it a run with no
# timing history of its own (a fresh build) may start a long test last and
# leave the other cores idle at the end.
# QT: a window test program (listed and run with QT_QPA_PLATFORM=offscreen).
set(TARVELO_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TarveloTestSuites.cmake)
function(tarvelo_discover_suites target)
  cmake_parse_arguments(D "QT" "TIMEOUT;COST" "LABELS" ${ARGN})
  if(NOT D_TIMEOUT)
    set(D_TIMEOUT 300)
  endif()
  set(environment "")
  if(D_QT)
    set(environment "QT_QPA_PLATFORM=offscreen")
  endif()
  set(executable "$<TARGET_FILE:${target}>")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS [==[${executable}]==])
  if(NOT EXISTS [==[${ctest_file}]==] OR
     NOT [==[${ctest_file}]==] IS_NEWER_THAN [==[${executable}]==] OR
     NOT [==[${ctest_file}]==] IS_NEWER_THAN [==[${TARVELO_TEST_SUITES_SCRIPT}]==] OR
     NOT [==[${ctest_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    include([==[${TARVELO_TEST_SUITES_SCRIPT}]==])
    tarvelo_register_suites(
      EXECUTABLE [==[${executable}]==]
      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]
      CTEST_FILE [==[${ctest_file}]==]
      RESULTS_DIRECTORY [==[${CMAKE_BINARY_DIR}/test-results]==]
      LABELS [==[${D_LABELS}]==]
      TIMEOUT ${D_TIMEOUT}
      COST [==[${D_COST}]==]
      DISCOVERY_TIMEOUT 120
      ENVIRONMENT [==[${environment}]==])
  endif()
  include([==[${ctest_file}]==])
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# tarvelo_add_test(NAME <exe> LABELS <unit|integration|ui...> SOURCES <...> LIBS <...> [QT] [TIMEOUT <s>] [COST <s>])
# One GoogleTest executable per area, its suites registered with CTest by
# tarvelo_discover_suites (TIMEOUT, COST and QT as there).
# QT: a window test program: the shared Qt test main (one offscreen
# QApplication, the Qt main queue) and tarvelo_qt_test_support instead of
# gtest_main, with moc for the test sources.
function(tarvelo_add_test)
  cmake_parse_arguments(T "QT" "NAME;TIMEOUT;COST" "LABELS;SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_definitions(${T_NAME} PRIVATE TARVELO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(qt)
  if(T_QT)
    find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tarvelo_qt_test_support tarvelo_qt_test_main
                          Qt6::Test GTest::gtest GTest::gmock)
    set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
    set(qt QT)
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  tarvelo_discover_suites(${T_NAME} LABELS ${T_LABELS} TIMEOUT ${T_TIMEOUT} COST ${T_COST} ${qt})
  # "unit-tests" builds every program labelled unit: the test command runs
  # them in the release build too, since the compiler that builds the
  # shipped application is not the one of the sanitizer build.
  if("unit" IN_LIST T_LABELS)
    if(NOT TARGET unit-tests)
      add_custom_target(unit-tests)
    endif()
    add_dependencies(unit-tests ${T_NAME})
  endif()
endfunction()

# tarvelo_add_benchmark(NAME <exe> SOURCES <...> LIBS <...>)
function(tarvelo_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# tarvelo_add_fuzzer(NAME <exe> SOURCES <...> LIBS <...> [CORPUS <dir>] [SECONDS <n>])
# Built only with clang; the test command runs each fuzzer for a bounded time.
function(tarvelo_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  set(work ${CMAKE_BINARY_DIR}/fuzz/${F_NAME}-corpus)
  add_test(NAME fuzz.${F_NAME}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            $<TARGET_FILE:${F_NAME}> -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 ${work} ${F_CORPUS})
  # Each run takes its whole time: started among the first (see COST above).
  set_tests_properties(fuzz.${F_NAME} PROPERTIES LABELS "fuzz" TIMEOUT 300 COST ${F_SECONDS})
  file(MAKE_DIRECTORY ${work})
endfunction()
