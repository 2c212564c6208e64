# tintara_add_test(<name> SOURCES ... LIBS ... LABELS ... [RESOURCE_LOCK lock] [RUN_SERIAL]): one GoogleTest
# executable. RUN_SERIAL keeps tests that measure the process (allocations, timing) away from the load of others.
include(GoogleTest)
enable_testing()
set(TINTARA_TEST_TMPDIR ${CMAKE_BINARY_DIR}/test-tmp)
file(MAKE_DIRECTORY ${TINTARA_TEST_TMPDIR})

# The test environment of a sanitizer tree: leak and race reports that name library frames only.
set(TINTARA_SANITIZER_ENVIRONMENT "")
if(TINTARA_SANITIZE)
  list(APPEND TINTARA_SANITIZER_ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp")
  # Dynamic TLS blocks are not tracked by interception: the leak checker of this clang reads a garbage
  # block bound for libraries loaded at run time (the OpenImageIO module) and crashes at exit. The blocks
  # are heap allocations reachable from the thread's vector, so they are still scanned.
  list(APPEND TINTARA_SANITIZER_ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0")
endif()
if(TINTARA_TSAN)
  list(APPEND TINTARA_SANITIZER_ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp:second_deadlock_stack=1")
endif()

# True in `out` when the tree builds tests of these labels: every label unless TINTARA_TEST_LABELS is set,
# and never one of TINTARA_SKIP_LABELS.
function(tintara_wants_labels out)
  set(wanted TRUE)
  if(TINTARA_TEST_LABELS)
    set(wanted FALSE)
    foreach(label IN LISTS ARGN)
      if(label IN_LIST TINTARA_TEST_LABELS)
        set(wanted TRUE)
      endif()
    endforeach()
  endif()
  foreach(label IN LISTS ARGN)
    if(label IN_LIST TINTARA_SKIP_LABELS)
      set(wanted FALSE)
    endif()
  endforeach()
  set(${out} ${wanted} PARENT_SCOPE)
endfunction()

function(tintara_add_test name)
  cmake_parse_arguments(T "RUN_SERIAL" "RESOURCE_LOCK;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TINTARA_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TINTARA_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TINTARA_PYTHON="${TINTARA_PYTHON}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # A tree for other labels keeps the target (others name it) but neither builds nor registers it.
  tintara_wants_labels(wanted ${T_LABELS})
  if(NOT wanted)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_RUN_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES PROPERTIES ${props})

  # Discovery flattens list-valued properties, so labels and environment are set on the discovered tests.
  # Each build tree gets its own temporary folder, so that trees testing at once never share files.
  set(environment "TEST_TMPDIR=${TINTARA_TEST_TMPDIR}" ${TINTARA_SANITIZER_ENVIRONMENT})
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_lists.cmake)
  file(WRITE ${list_file} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
    "    LABELS \"${T_LABELS}\"\n    ENVIRONMENT \"${environment}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${list_file})
endfunction()
