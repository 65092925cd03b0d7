# Builds that check the ordinary one (.ci/checks runs them): every target, the loaded instrument
# library and the window module included, with AddressSanitizer and UndefinedBehaviorSanitizer;
# with QV_FUZZ also the libFuzzer targets of tests/fuzz (clang only).
option(QV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(QV_FUZZ "Build the libFuzzer targets of tests/fuzz (needs clang; sanitizes too)" OFF)

if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QV_FUZZ needs clang: configure with CXX=clang++")
  endif()
  set(QV_SANITIZE ON)
  # Coverage feedback from every library the targets call into.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(QV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
