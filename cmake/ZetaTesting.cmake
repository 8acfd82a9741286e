# zeta_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>]
#               [COST <n>] [RESOURCE_LOCK <name>] [TSAN])
# Builds one GoogleTest executable and registers each of its tests with CTest.
# Label "peer" marks tests that run an outside program, "gui" marks widget tests.
# TSAN marks tests where threads meet: a ThreadSanitizer build (ZETA_SANITIZE=thread) builds
# and runs only those, through the target zeta_tsan_tests.
# COST: tests of a higher cost start first, so that the longest do not start last and leave
# the other slots idle while they end (ctest has no times of its own in a fresh build).
# RESOURCE_LOCK: tests that hold the same name run one at a time.
# Every program fails when one of its tests leaves files behind (tests/support/no_leftovers.cpp).
# Built by clang, every program uses one precompiled header (tests/support/common_headers.h),
# made by the target zeta_test_headers with the compile flags and definitions that every test
# program has. GCC's precompiled headers are some 150 MB, read whole by every compile: with
# them its builds were slower, so GCC builds parse the headers as before.
if(ZETA_SANITIZE STREQUAL "thread" AND NOT TARGET zeta_tsan_tests)
  add_custom_target(zeta_tsan_tests)
endif()

# The precompiled header's own target: an object nothing links. It links Qt Core and
# GoogleTest for their definitions, which every test program has too, and sees the Gui and
# Widgets headers without their definitions, which only some programs have: a precompiled
# header is refused where a definition it was made with is missing or different.
function(zeta_add_test_headers)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  add_library(zeta_test_headers OBJECT ${PROJECT_SOURCE_DIR}/tests/support/common_headers.cpp)
  target_link_libraries(zeta_test_headers PRIVATE Qt6::Core GTest::gtest GTest::gmock)
  target_include_directories(zeta_test_headers SYSTEM PRIVATE
    $<TARGET_PROPERTY:Qt6::Widgets,INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(zeta_test_headers PRIVATE
    ZETA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZETA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_precompile_headers(zeta_test_headers PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/common_headers.h)
endfunction()

function(zeta_add_test)
  cmake_parse_arguments(T "TSAN" "NAME;TIMEOUT;COST;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(ZETA_SANITIZE STREQUAL "thread")
    if(NOT T_TSAN)
      return()
    endif()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(TARGET zeta_tsan_tests)
    add_dependencies(zeta_tsan_tests ${T_NAME})
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(TARGET zeta_test_headers)
    # Qt Core for the definitions and position-independent code the header was made with.
    target_link_libraries(${T_NAME} PRIVATE Qt6::Core)
    target_precompile_headers(${T_NAME} REUSE_FROM zeta_test_headers)
  endif()
  if(TARGET zeta_test_no_leftovers)
    target_link_libraries(${T_NAME} PRIVATE zeta_test_no_leftovers)
  endif()
  target_compile_definitions(${T_NAME} PRIVATE
    ZETA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZETA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(_props TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(T_COST)
    list(APPEND _props COST ${T_COST})
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND _props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_LABELS)
    # gtest_discover_tests hands only the first of several labels on (the rest become property
    # names): the labels are set once the program's tests are known, by a file of its own.
    set(_label_file "${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake")
    file(WRITE "${_label_file}"
         "if(${T_NAME}_TESTS)\n  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"${T_LABELS}\")\nendif()\n")
  endif()
  # Listing the tests of a sanitized program on a busy machine can take longer than the
  # default five seconds, which ends the whole ctest run.
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${_props})
  if(T_LABELS)
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_label_file}")
  endif()
endfunction()
