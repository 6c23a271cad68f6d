# NVDA's controller client DLL, stood in for.
add_library(nvda_stub SHARED ${CMAKE_CURRENT_LIST_DIR}/nvda_dll.cpp)
set_target_properties(nvda_stub PROPERTIES OUTPUT_NAME nvdaControllerClient PREFIX "")
target_compile_options(nvda_stub PRIVATE -Wall -Wextra)
target_link_options(nvda_stub PRIVATE -static -Wl,--kill-at)
