# What both mingw-w64 toolchains share; each sets ZORVIK_MINGW_TRIPLE first.

set(CMAKE_C_COMPILER ${ZORVIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORVIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORVIK_MINGW_TRIPLE}-windres)
set(CMAKE_MC_COMPILER ${ZORVIK_MINGW_TRIPLE}-windmc)

# Headers and libraries come only from the mingw sysroot and the paths given
# here (libuv's build tree); programs run on the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ZORVIK_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
