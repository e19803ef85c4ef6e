# HV_SANITIZE: "address" (AddressSanitizer with UndefinedBehaviorSanitizer,
# halting on the first error), "thread" (ThreadSanitizer) or "fuzzer" (clang:
# coverage for libFuzzer with AddressSanitizer, for the targets in fuzz/).
set(HV_SANITIZE "" CACHE STRING "Sanitizer build: address, thread or fuzzer")
if(HV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(HV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(HV_SANITIZE STREQUAL "fuzzer")
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(NOT HV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "HV_SANITIZE must be address, thread, fuzzer or empty")
endif()

# HV_CHECK_THREADS: the thread-affinity checks of src/base/ThreadChecker.h
# abort on a call from the wrong thread. On in Debug builds and in every
# sanitizer build; off (and free) in the normal and the release builds.
if(NOT HV_SANITIZE STREQUAL "")
  add_compile_definitions(HV_CHECK_THREADS=1)
else()
  add_compile_definitions($<$<CONFIG:Debug>:HV_CHECK_THREADS=1>)
endif()
