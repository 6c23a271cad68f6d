# Stand-ins for the readers reached through a DLL of their own: the Dolphin access
# DLL (SuperNova), System Access's API DLL, and UIAutomationCore.dll for UI
# Automation notifications. Each keeps the real DLL's file name.
set(DLL_READER_STANDINS
  dolapi_standin dolphin_dll.cpp dolapi32
  saapi_standin systemaccess_dll.cpp SAAPI32
  uiacore_standin uia_dll.cpp UIAutomationCore)
while(DLL_READER_STANDINS)
  list(POP_FRONT DLL_READER_STANDINS target source output)
  add_library(${target} SHARED ${CMAKE_CURRENT_LIST_DIR}/${source})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output} PREFIX "")
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  target_link_options(${target} PRIVATE -static -Wl,--kill-at)
endwhile()
target_link_libraries(uiacore_standin PRIVATE oleaut32 uuid)
