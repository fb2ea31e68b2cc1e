# The chosen libraries, all from Debian's packages (scripts/install-deps installs them); the Windows
# build finds the same libraries cross-built by scripts/windows-deps.
find_package(PkgConfig REQUIRED)
if(WIN32)
    # Every program is linked fully static: the libraries that pkg-config names (-lz, -lpthread)
    # must resolve to static archives, not to the import libraries of DLLs.
    set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
    # GCC 12's libstdc++ defines std::type_info::operator== both inline (C++23) and in libstdc++.a,
    # which a static mingw-w64 link reports as a duplicate (GCC bug 110572, fixed in GCC 13). The
    # two definitions are the same function.
    add_link_options(-Wl,--allow-multiple-definition)
endif()
find_package(Threads REQUIRED)
if(NOT WIN32)
    # Windows has SHA-256 of its own (BCrypt).
    find_package(OpenSSL 3 REQUIRED)
endif()
find_package(nlohmann_json 3 REQUIRED)
# The release tool's command line: CLI11, headers only. The Windows build takes Debian's headers
# through a folder of their own, so that the host's other headers stay out of its include path.
if(WIN32)
    find_path(TEMBRY_CLI11_HEADERS CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH
              NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/cli11")
    file(CREATE_LINK "${TEMBRY_CLI11_HEADERS}/CLI" "${CMAKE_BINARY_DIR}/cli11/CLI" SYMBOLIC)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    target_include_directories(CLI11::CLI11 INTERFACE "${CMAKE_BINARY_DIR}/cli11")
else()
    find_package(CLI11 2 REQUIRED)
endif()
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
if(WIN32)
    # curl's pkg-config file names its static zlib as a path among the link flags, which come
    # before the objects that need it; zlib is linked after curl instead.
    pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
    set_property(TARGET PkgConfig::CURL APPEND PROPERTY INTERFACE_LINK_LIBRARIES PkgConfig::ZLIB)
endif()
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# ISA-L inflates release archives: several times faster than zlib, which libarchive would use.
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
if(NOT WIN32)
    pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
    # The system's fonts for characters outside the theme's fonts (Windows names its own files).
    pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
endif()
# The launcher's windows: GLFW and Dear ImGui 1.86, whose libimgui.a carries the GLFW and OpenGL 3
# backends and the FreeType font builder (FreeType itself is linked here).
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
find_package(OpenGL REQUIRED)
add_library(tembry_imgui INTERFACE)
target_link_libraries(tembry_imgui INTERFACE PkgConfig::IMGUI PkgConfig::FREETYPE)
add_library(tembry::imgui ALIAS tembry_imgui)
if(TEMBRY_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
    # Debian builds cpp-httplib as a library with OpenSSL support; its flags come with it.
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
if(TEMBRY_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
# The HTTPS test server, the stand-in service and the scripted browser serve TLS through OpenSSL,
# which the Windows build does not have: they, and the tests that talk to them, are Linux only.
set(TEMBRY_TEST_SERVERS OFF)
if(TARGET tembry::dev-profile AND TARGET OpenSSL::SSL)
    set(TEMBRY_TEST_SERVERS ON)
endif()
# The stand-in service serves HTTPS with it even when the tests are not built.
if(NOT TARGET PkgConfig::HTTPLIB)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
