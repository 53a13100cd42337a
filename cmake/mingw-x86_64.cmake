# Cross build for 64-bit Windows with Debian's MinGW-w64 (win32 threads, SEH).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-cross.cmake)
