# Build options shared by every target.
option(ZETA_BUILD_TESTS "Build the test suite" ON)
option(ZETA_BUILD_BENCH "Build the benchmarks" OFF)
option(ZETA_BUILD_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(ZETA_WERROR "Treat warnings as errors" OFF)
set(ZETA_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")

add_compile_options(-Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # A class may hide a base's overload on purpose (a window's own log helper beside the bus
  # delegate's message): warned by clang's -Wall, not by GCC's.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-overloaded-virtual>)
endif()
if(ZETA_WERROR)
  add_compile_options(-Werror)
endif()

if(ZETA_SANITIZE)
  add_compile_options(-fsanitize=${ZETA_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZETA_SANITIZE})
endif()

if(ZETA_BUILD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "Fuzz targets need clang: configure with CC=clang CXX=clang++")
  endif()
  # Everything is instrumented for coverage; only the fuzz executables link the fuzzer main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# zeta_pixel_loops(<sources...>): files whose loops every pixel of every frame passes through.
# Under the sanitizers' unoptimized builds they took most of the tests' processor time; at -O1
# they are still checked, at a sixth of the cost. Called where their target is made.
function(zeta_pixel_loops)
  if(ZETA_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Debug")
    # The target's precompiled header was made at -O0, which a file at -O1 may not use.
    set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS -O1 SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()
