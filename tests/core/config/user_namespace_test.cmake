# velmo_add_user_namespace_test(NAME name SOURCES ... LIBS ... LABELS ... [TIMEOUT seconds])
# A GoogleTest executable whose tests CTest runs only inside a fresh user namespace, for tests
# that use the real kernel keyring. Like velmo_add_test, each test is a CTest entry of its own (so
# the slow end-to-end ones run side by side), each in a namespace of its own, reported skipped
# (code 77) where the machine does not allow user namespaces. TIMEOUT bounds each test.
function(velmo_add_user_namespace_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  set(timeout)
  if(T_TIMEOUT)
    set(timeout TIMEOUT ${T_TIMEOUT})
  endif()
  velmo_add_test(NAME ${T_NAME}
    SOURCES ${T_SOURCES}
    LIBS ${T_LIBS}
    LABELS ${T_LABELS}
    ${timeout}
    LAUNCHER ${PROJECT_SOURCE_DIR}/tests/core/config/in_user_namespace.sh
    SKIP_RETURN_CODE 77)
endfunction()
