# NVDA's controller server over local RPC, stood in for. Its server stubs come from the
# program's own IDL (TOVRA_WIDL and NVDA_RPC_IDL of cmake/windows.cmake) with
# widl -Oif -s, the server stubs known to answer a client in another Wine process.
set(NVDA_RPC_SERVER_DIR ${CMAKE_BINARY_DIR}/nvda_rpc_server)
file(MAKE_DIRECTORY ${NVDA_RPC_SERVER_DIR})
add_custom_command(
  OUTPUT ${NVDA_RPC_SERVER_DIR}/nvda_controller.h ${NVDA_RPC_SERVER_DIR}/nvda_controller_s.c
  COMMAND ${TOVRA_WIDL} -h -o ${NVDA_RPC_SERVER_DIR}/nvda_controller.h ${NVDA_RPC_IDL}
  COMMAND ${TOVRA_WIDL} -Oif -s -o ${NVDA_RPC_SERVER_DIR}/nvda_controller_s.c ${NVDA_RPC_IDL}
  DEPENDS ${NVDA_RPC_IDL}
  COMMENT "widl: NVDA controller server stubs for the stand-in"
  VERBATIM)
add_executable(nvda_rpc_server ${CMAKE_CURRENT_LIST_DIR}/nvda_rpc_server.cpp
  ${NVDA_RPC_SERVER_DIR}/nvda_controller_s.c ${NVDA_RPC_SERVER_DIR}/nvda_controller.h)
target_include_directories(nvda_rpc_server PRIVATE ${NVDA_RPC_SERVER_DIR})
set_source_files_properties(${NVDA_RPC_SERVER_DIR}/nvda_controller_s.c PROPERTIES COMPILE_OPTIONS -w)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/nvda_rpc_server.cpp PROPERTIES
  COMPILE_OPTIONS "-Wall;-Wextra")
target_link_libraries(nvda_rpc_server PRIVATE rpcrt4 user32)
