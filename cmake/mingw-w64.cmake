# Cross build for 64-bit Windows with Debian's mingw-w64 (the -posix flavour, whose C++ runtime has
# std::thread and std::mutex). Programs are linked fully static: a program that needs
# libwinpthread-1.dll or libstdc++-6.dll beside it silently fails to start on a clean PC.
#
# TEMBRY_WINDOWS_DEPS names the prefix that scripts/build-windows fills with the cross-built
# libraries (their headers, static libraries, pkg-config files and CMake packages).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_tembry_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_tembry_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tembry_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_tembry_triple}-windres)
set(CMAKE_AR ${_tembry_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${_tembry_triple}-ranlib CACHE FILEPATH "")

# Tests and test discovery run the programs through Wine.
find_program(_tembry_wine wine)
if(_tembry_wine)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${_tembry_wine}")
endif()

if(NOT TEMBRY_WINDOWS_DEPS AND DEFINED ENV{TEMBRY_WINDOWS_DEPS})
    set(TEMBRY_WINDOWS_DEPS "$ENV{TEMBRY_WINDOWS_DEPS}")
endif()
# try_compile projects read this file again and need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TEMBRY_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${_tembry_triple})
if(TEMBRY_WINDOWS_DEPS)
    list(PREPEND CMAKE_FIND_ROOT_PATH "${TEMBRY_WINDOWS_DEPS}")
    # pkg-config looks only at Windows libraries: the prefix, then the mingw-w64 packages (zlib).
    set(ENV{PKG_CONFIG_LIBDIR}
        "${TEMBRY_WINDOWS_DEPS}/lib/pkgconfig:${TEMBRY_WINDOWS_DEPS}/share/pkgconfig:/usr/${_tembry_triple}/lib/pkgconfig")
else()
    set(ENV{PKG_CONFIG_LIBDIR} "/usr/${_tembry_triple}/lib/pkgconfig")
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")
