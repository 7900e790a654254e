# Shared helpers for test, benchmark and fuzz targets.
include_guard(GLOBAL)

# tarvelo_add_test(NAME <exe> LABELS <unit|integration|ui...> SOURCES <...> LIBS <...> [QT] [TIMEOUT <s>])
# One GoogleTest executable per area; every test case is registered with CTest.
# QT: a window test program: the shared Qt test main (one offscreen
# QApplication, the Qt main queue) and tarvelo_qt_test_support instead of
# gtest_main, with moc for the test sources.
function(tarvelo_add_test)
  cmake_parse_arguments(T "QT" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${T_NAME} ${T_SOURCES})
  target_compile_definitions(${T_NAME} PRIVATE TARVELO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_QT)
    find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tarvelo_qt_test_support tarvelo_qt_test_main
                          Qt6::Test GTest::gtest GTest::gmock)
    set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
    gtest_discover_tests(${T_NAME}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 120
      PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${T_NAME}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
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
  set_tests_properties(fuzz.${F_NAME} PROPERTIES LABELS "fuzz" TIMEOUT 300)
  file(MAKE_DIRECTORY ${work})
endfunction()
