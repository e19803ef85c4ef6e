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
