include(GoogleTest)

# Every test executable labelled "threads" (see velmo_add_test).
add_custom_target(velmo_thread_tests)

# velmo_add_test(NAME name SOURCES a.cpp ... LIBS lib ... LABELS unit|e2e|threads ... [ENV VAR=value ...]
#                [TIMEOUT seconds] [LAUNCHER program] [SKIP_RETURN_CODE code])
# One GoogleTest executable; its cases are registered with CTest when the tests run,
# each carrying the given labels (every executable that starts a thread is labelled
# "threads" so the ThreadSanitizer build runs it).
function(velmo_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;LAUNCHER;SKIP_RETURN_CODE" "SOURCES;LIBS;LABELS;ENV"
    ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} velmo_test_doubles GTest::gtest GTest::gmock
    GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    list(APPEND properties ENVIRONMENT "${T_ENV}")
  endif()
  if(T_SKIP_RETURN_CODE)
    list(APPEND properties SKIP_RETURN_CODE ${T_SKIP_RETURN_CODE})
  endif()
  # A launcher runs in front of the executable, both to list its tests and to run each of them.
  # gtest_discover_tests takes it from this property (it reads it whether or not the build is a
  # cross build).
  if(T_LAUNCHER)
    set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR ${T_LAUNCHER})
  endif()
  # Every parametrised suite names its cases, so the CTest names are GoogleTest's own
  # ("…/LimitIoc"), without the printed parameter appended.
  gtest_discover_tests(${T_NAME}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
  # gtest_discover_tests flattens its PROPERTIES list, so a second label would become a
  # property name. Set the labels from our own include file instead: CTest reads it after the
  # discovery file, which leaves the discovered names in <target>_TESTS.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  file(WRITE ${labels_file}
    "if(${T_NAME}_TESTS)\n"
    "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  # The ThreadSanitizer build runs only the threaded tests, so it builds only them.
  if("threads" IN_LIST T_LABELS)
    add_dependencies(velmo_thread_tests ${T_NAME})
  endif()
endfunction()
