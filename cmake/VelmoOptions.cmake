# Warnings and sanitizers for every target of the tree.
add_compile_options(-Wall -Wextra -Wpedantic)
# Designated initializers that leave optional members out are the idiom for our records.
add_compile_options(-Wno-missing-field-initializers)
if(VELMO_WERROR)
  add_compile_options(-Werror)
endif()

if(VELMO_SANITIZE STREQUAL "address")
  # -Wno-mismatched-new-delete: with ASan, g++ 12 misreads the sized operator delete of
  # asio's coroutine frames as a mismatch with their operator new (a known false positive).
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -Wno-mismatched-new-delete)
  add_link_options(-fsanitize=address,undefined)
elseif(VELMO_SANITIZE STREQUAL "thread")
  # -Wno-tsan: g++ warns that TSan does not model asio's atomic_thread_fence; the warning is
  # about the tool, not our code, and -Werror would turn it into a failed build.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
elseif(NOT VELMO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VELMO_SANITIZE must be '', 'address' or 'thread'")
endif()
if(VELMO_FUZZ)
  # Every library is instrumented for coverage; only the fuzz targets link libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(NOT VELMO_SANITIZE STREQUAL "" OR VELMO_FUZZ)
  # Sanitizer builds exist to run the tests once: -O1 and line tables only (they override the
  # configuration's -O2 -g) compile and link much faster and still give stack traces with lines.
  add_compile_options(-O1 -g1)
endif()
