# 32-bit Windows with Debian's mingw-w64 cross compiler.
#
# The POSIX-threads variant of the compiler is the one whose libstdc++ has
# std::mutex and std::thread; everything is linked against its runtime
# statically, so that the programs need no DLL beyond the system's and the
# project's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(XMBOX_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${XMBOX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${XMBOX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${XMBOX_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${XMBOX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
