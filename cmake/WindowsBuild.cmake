# The Windows build: Korvane64.dll, Tarnwick.dll and Ostrivel.dll with MinGW-w64 (toolchain file
# cmake/mingw-w64-x86_64.cmake), and the tests that run them under Wine. Velmora is not part of it:
# Debian has no Qt for MinGW.
find_package(Threads REQUIRED)
include(Testing)

# Korvane64.dll, not libKorvane64.dll; the import libraries beside them as Korvane64.dll.a.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_IMPORT_LIBRARY_PREFIX "")
# libgcc, libstdc++ and winpthread linked in: the DLLs need nothing beside the system's own.
add_link_options(-static)
# Windows 7 and later: SetupAPI, WinUSB and the condition variables the runtime uses.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE)

# GoogleTest from Debian's source package (googletest: /usr/src/googletest), built for the target.
set(WINDOWS_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for Windows")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${WINDOWS_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

enable_testing()
add_subdirectory(korvane)
add_subdirectory(ostrivel)
add_subdirectory(tarnwick)
add_subdirectory(tests/windows)
