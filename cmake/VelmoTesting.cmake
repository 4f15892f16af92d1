include(GoogleTest)

# velmo_add_test(NAME name SOURCES a.cpp ... LIBS lib ... LABELS unit|e2e|threads ... [ENV VAR=value ...])
# One GoogleTest executable; its cases are registered with CTest when the tests run,
# each carrying the given labels (every executable that starts a thread is labelled
# "threads" so the ThreadSanitizer build runs it).
function(velmo_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
endfunction()
