# velmo_add_user_namespace_test(NAME name SOURCES ... LIBS ... LABELS ...)
# A GoogleTest executable that CTest runs only inside a fresh user namespace (one test entry,
# never started directly), for tests that use the real kernel keyring.
function(velmo_add_user_namespace_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The shared test doubles (tests/support/).
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_test(NAME ${T_NAME}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/core/config/in_user_namespace.sh $<TARGET_FILE:${T_NAME}>)
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} SKIP_RETURN_CODE 77)
  if("threads" IN_LIST T_LABELS)
    add_dependencies(velmo_thread_tests ${T_NAME})
  endif()
endfunction()
