# Every dependency comes from a Debian 12 package (scripts/install-deps); nothing is downloaded.
find_package(Threads REQUIRED)
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Test)
if(WITH_GUI)
  find_package(Qt5 5.15 REQUIRED COMPONENTS Widgets OpenGL)
endif()
find_package(Qt5LinguistTools QUIET)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(tinyobjloader REQUIRED)
find_package(assimp REQUIRED)
# zlib: the unwrapped model's chart picture is compressed row by row as it is written.
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)

# stb: the Debian package ships the implementations in libstb; never define *_IMPLEMENTATION.
find_library(STB_LIBRARY stb REQUIRED)
add_library(stb::stb INTERFACE IMPORTED)
set_target_properties(stb::stb PROPERTIES INTERFACE_INCLUDE_DIRECTORIES /usr/include/stb
                                          INTERFACE_LINK_LIBRARIES ${STB_LIBRARY})

# tinygltf: header plus the packaged shared library.
find_library(TINYGLTF_LIBRARY tinygltf REQUIRED)
add_library(tinygltf::tinygltf INTERFACE IMPORTED)
set_target_properties(tinygltf::tinygltf PROPERTIES INTERFACE_LINK_LIBRARIES ${TINYGLTF_LIBRARY})

# easylogging++ ships its .cc as a header-side source: compile it once into a small library.
add_library(easyloggingpp STATIC /usr/include/easylogging++.cc ${CMAKE_CURRENT_LIST_DIR}/easylogging_storage.cc)
target_include_directories(easyloggingpp SYSTEM PUBLIC /usr/include)
target_compile_definitions(easyloggingpp PUBLIC ELPP_THREAD_SAFE ELPP_NO_DEFAULT_LOG_FILE
                                                 ELPP_NO_LOG_TO_FILE)
target_compile_options(easyloggingpp PRIVATE -w)
