# The Windows program: 32-bit GUI, statically linked, Windows-1252 literals.
target_compile_options(tovra_core PUBLIC -msse2 -mfpmath=sse -fexec-charset=cp1252
  -Wall -Wextra -Wno-unused-parameter -Wno-cast-function-type)
target_compile_definitions(tovra_core PUBLIC WIN32_LEAN_AND_MEAN _USE_MATH_DEFINES
  _WIN32_WINNT=0x0601 WINVER=0x0601)

set(TOVRA_RES ${CMAKE_SOURCE_DIR}/res/tovra.rc)
set(TOVRA_WIN_LIBS ws2_32 iphlpapi ole32 uuid winmm gdi32 user32)

add_library(tovra_win OBJECT ${WIN_SOURCES})
target_link_libraries(tovra_win PUBLIC tovra_core)
add_library(tovra_real OBJECT ${REAL_SOURCES})
target_link_libraries(tovra_real PUBLIC tovra_core)

# NVDA's controller interface over local RPC (speech/nvda_rpc_real.cpp): widl writes
# the client stubs from our IDL into the build folder. The prefix keeps the stubs'
# names, generic ones such as speakText, out of the program's name space.
find_program(TOVRA_WIDL i686-w64-mingw32-widl REQUIRED)
set(NVDA_RPC_IDL ${CMAKE_SOURCE_DIR}/speech/nvda_controller.idl)
set(NVDA_RPC_DIR ${CMAKE_BINARY_DIR}/nvda_rpc)
file(MAKE_DIRECTORY ${NVDA_RPC_DIR})
add_custom_command(
  OUTPUT ${NVDA_RPC_DIR}/nvda_controller.h ${NVDA_RPC_DIR}/nvda_controller_c.c
  COMMAND ${TOVRA_WIDL} -h -o ${NVDA_RPC_DIR}/nvda_controller.h --prefix-client=nvdaStub_ ${NVDA_RPC_IDL}
  COMMAND ${TOVRA_WIDL} -Oif -c -o ${NVDA_RPC_DIR}/nvda_controller_c.c --prefix-client=nvdaStub_
    ${NVDA_RPC_IDL}
  DEPENDS ${NVDA_RPC_IDL}
  COMMENT "widl: NVDA controller client stubs"
  VERBATIM)
target_sources(tovra_real PRIVATE ${NVDA_RPC_DIR}/nvda_controller_c.c ${NVDA_RPC_DIR}/nvda_controller.h)
target_include_directories(tovra_real PRIVATE ${NVDA_RPC_DIR})
set_source_files_properties(${NVDA_RPC_DIR}/nvda_controller_c.c PROPERTIES COMPILE_OPTIONS -w)

# tovra.exe: the shipped program with the audio engine and the real screen-reader
# backends.
add_executable(tovra WIN32 ${TOVRA_RES})
target_link_libraries(tovra PRIVATE tovra_win tovra_real tovra_audio_engine tovra_core ${TOVRA_WIN_LIBS} rpcrt4)
set(TOVRA_DIST_DIR ${CMAKE_SOURCE_DIR}/dist CACHE PATH "Where tovra.exe is placed")
set_target_properties(tovra PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TOVRA_DIST_DIR})

# tovra-rec.exe: the same program with recording backends, for the black-box tests.
add_executable(tovra_rec WIN32 ${TOVRA_RES})
target_link_libraries(tovra_rec PRIVATE tovra_win tovra_record tovra_audio_record tovra_core ${TOVRA_WIN_LIBS})
set_target_properties(tovra_rec PROPERTIES OUTPUT_NAME tovra-rec)

file(GLOB WIN_TOOLS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/wine/tools/*.cpp)
foreach(f ${WIN_TOOLS})
  get_filename_component(name ${f} NAME_WE)
  add_executable(${name} ${f})
  target_link_libraries(${name} PRIVATE user32 gdi32)
endforeach()

# Stand-ins for the screen readers' public interfaces, for the black-box tests of
# every speech path: each tests/wine/standins/*.cmake adds its own targets.
file(GLOB STANDIN_PARTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/wine/standins/*.cmake)
foreach(part ${STANDIN_PARTS})
  include(${part})
endforeach()

# Game modules for the black-box tests: the same source with cdecl entry points and
# with stdcall ones (exported undecorated through --kill-at).
set(MODULE_STUB ${CMAKE_SOURCE_DIR}/tests/wine/module_stub/module_stub.cpp)
add_library(module_cdecl SHARED ${MODULE_STUB})
add_library(module_stdcall SHARED ${MODULE_STUB})
target_compile_definitions(module_stdcall PRIVATE MODULE_STUB_STDCALL)
target_link_options(module_stdcall PRIVATE -Wl,--kill-at)
foreach(stub module_cdecl module_stdcall)
  target_link_options(${stub} PRIVATE -static)
  set_target_properties(${stub} PROPERTIES PREFIX "")
endforeach()

# The audio engine measured in the 32-bit program's conditions (run under Wine): the
# mixer, the decoder and the real output, without the rest of the program.
add_executable(audio_bench_win ${CMAKE_SOURCE_DIR}/bench/win/audio_bench_win.cpp
  ${CMAKE_SOURCE_DIR}/sound/output_win.cpp ${CMAKE_SOURCE_DIR}/sound/mp3_win.cpp
  ${CMAKE_SOURCE_DIR}/base/socket_win.cpp)
target_link_libraries(audio_bench_win PRIVATE tovra_audio_engine tovra_core ws2_32 ole32 winmm)

# The floor for the client's start-up time: a program that only shows a dialog like
# the connection dialog (bench/startup_time.py runs both under Wine).
add_executable(min_dialog WIN32 ${CMAKE_SOURCE_DIR}/bench/win/min_dialog.cpp)
target_link_libraries(min_dialog PRIVATE user32)

# The yardstick for bench/sound_latency.py: a line on a socket played at the default
# output the simplest way (WASAPI shared, event-driven, smallest buffer).
add_executable(latency_ref ${CMAKE_SOURCE_DIR}/bench/win/latency_ref.cpp)
target_compile_definitions(latency_ref PRIVATE _USE_MATH_DEFINES)
target_link_libraries(latency_ref PRIVATE ws2_32 ole32)

# The mixer's vector loops against its scalar ones as the shipped 32-bit program
# runs them (its position walk is its own assembly), under Wine
# (tests/wine/test_mixer_win.py). GoogleTest from the sources Debian's googletest
# package installs.
set(GTEST_SOURCE /usr/src/googletest/googletest)
add_library(gtest_win STATIC ${GTEST_SOURCE}/src/gtest-all.cc ${GTEST_SOURCE}/src/gtest_main.cc)
target_include_directories(gtest_win PUBLIC ${GTEST_SOURCE}/include PRIVATE ${GTEST_SOURCE})
add_executable(mixer_tests_win ${CMAKE_SOURCE_DIR}/tests/unit/mixer_vector_test.cpp)
target_link_libraries(mixer_tests_win PRIVATE tovra_core gtest_win)
