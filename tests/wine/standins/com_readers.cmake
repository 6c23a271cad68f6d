# The COM readers' stand-ins (JAWS, ZoomText, a SAPI 5 voice) in one in-process
# server, comreaders.dll. DllInstall is looked up by its plain name (regsvr32 /i).
add_library(com_readers_stub SHARED ${CMAKE_CURRENT_LIST_DIR}/com_readers.cpp)
set_target_properties(com_readers_stub PROPERTIES OUTPUT_NAME comreaders PREFIX "")
target_compile_options(com_readers_stub PRIVATE -Wall -Wextra -Werror=missing-field-initializers)
target_link_libraries(com_readers_stub PRIVATE ole32 oleaut32 uuid sapi advapi32)
target_link_options(com_readers_stub PRIVATE -static -Wl,--kill-at)
