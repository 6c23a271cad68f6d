# Native build of the portable core with its unit tests and benchmarks.
option(TOVRA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" ON)
target_compile_options(tovra_core PUBLIC -Wall -Wextra -Wno-unused-parameter -g)
if(TOVRA_SANITIZE)
  target_compile_options(tovra_core PUBLIC -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(tovra_core PUBLIC -fsanitize=address,undefined)
endif()
find_package(Threads REQUIRED)
target_link_libraries(tovra_core PUBLIC Threads::Threads)

add_library(tovra_native OBJECT ${NATIVE_SOURCES})
target_link_libraries(tovra_native PUBLIC tovra_core)

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)
# unit_tests run the program over the recording audio backend; engine_tests run the
# audio engine itself (on the native output stand-in), with the tests that need it.
# The fuzz targets' replay is in both, each executable replaying the targets whose
# audio backend it links (TOVRA_AUDIO_ENGINE).
set(ENGINE_TESTS engine_test.cpp mixer_test.cpp decode_limits_test.cpp)
list(TRANSFORM ENGINE_TESTS PREPEND ${CMAKE_SOURCE_DIR}/tests/unit/)
file(GLOB UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
list(REMOVE_ITEM UNIT_TESTS ${ENGINE_TESTS})
add_executable(unit_tests ${UNIT_TESTS})
target_link_libraries(unit_tests PRIVATE tovra_record tovra_audio_record tovra_native tovra_core GTest::gtest_main)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)
add_executable(engine_tests ${ENGINE_TESTS} ${CMAKE_SOURCE_DIR}/tests/unit/fuzz_regression_test.cpp)
target_compile_definitions(engine_tests PRIVATE TOVRA_AUDIO_ENGINE)
target_link_libraries(engine_tests PRIVATE tovra_record tovra_audio_engine tovra_native tovra_core GTest::gtest_main)
gtest_discover_tests(engine_tests DISCOVERY_TIMEOUT 60)

find_package(benchmark QUIET)
if(benchmark_FOUND)
  # The audio benchmarks measure the engine; the others run over the recording backend.
  set(AUDIO_BENCHES ${CMAKE_SOURCE_DIR}/bench/audio_bench.cpp)
  file(GLOB BENCHES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  list(REMOVE_ITEM BENCHES ${AUDIO_BENCHES})
  if(BENCHES)
    add_executable(benchmarks ${BENCHES})
    target_link_libraries(benchmarks PRIVATE tovra_record tovra_audio_record tovra_native tovra_core
      benchmark::benchmark_main)
  endif()
  add_executable(audio_benchmarks ${AUDIO_BENCHES})
  target_link_libraries(audio_benchmarks PRIVATE tovra_audio_engine tovra_native tovra_core
    benchmark::benchmark_main)
endif()
