# One static library per subsystem folder: every *.cpp except *_test.cpp and
# *_bench.cpp. Tests of the folder (*_test.cpp) build into one GoogleTest
# executable named <name>_tests; benchmarks (*_bench.cpp) into <name>_bench.
# Both link the test doubles and fixtures of tests/support; the library does not.
#
# DEPS are the subsystems (and core's own fmt, JSON and threads) whose headers
# this folder's headers offer on: linked PUBLIC. PRIVATE_DEPS are the toolkit
# libraries its sources use (GTK, WebKit, libpulse, libsecret, GLib, libcurl,
# libarchive, sodium): linked PRIVATE, so that a folder above compiles without
# their include folders and names each toolkit it includes itself. The
# folder's tests and benchmarks build with them too.
# SERIAL_TESTS names test files that measure timing against a real audio
# server: they build into <name>_serial_tests, whose tests run alone, as a
# busy machine delays the audio server's deliveries by more than they allow.
function(corvalen_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;SERIAL_TESTS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_(test|bench)\\.cpp$|/main\\.cpp$")
  if(sources)
    add_library(corvalen_${name} STATIC ${sources})
    target_include_directories(corvalen_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(corvalen_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    add_library(corvalen_${name} INTERFACE)
    target_include_directories(corvalen_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(corvalen_${name} INTERFACE ${ARG_DEPS} ${ARG_PRIVATE_DEPS})
  endif()

  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(TRANSFORM ARG_SERIAL_TESTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  if(ARG_SERIAL_TESTS)
    list(REMOVE_ITEM tests ${ARG_SERIAL_TESTS})
    add_executable(${name}_serial_tests ${ARG_SERIAL_TESTS})
    target_link_libraries(${name}_serial_tests PRIVATE corvalen_${name} corvalen_test_support ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS} GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name}_serial_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name} RUN_SERIAL TRUE)
  endif()
  if(tests)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE corvalen_${name} corvalen_test_support ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS} GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${name})
  endif()

  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  if(benches AND benchmark_FOUND)
    add_executable(${name}_bench ${benches})
    target_link_libraries(${name}_bench PRIVATE corvalen_${name} corvalen_test_support ${ARG_PRIVATE_DEPS} ${ARG_TEST_DEPS} benchmark::benchmark_main)
  endif()
endfunction()
