# libuv for the Windows builds: the static library that scripts/build-windows.sh
# builds from Debian's source into ZORVIK_LIBUV_ROOT. It is given the target
# name the Linux build gets from pkg-config, so the rest of the build is the same.
set(ZORVIK_LIBUV_ROOT "" CACHE PATH "Where libuv for Windows is installed (include/, lib/libuv_a.a)")
set(ZORVIK_LIBUV_INCLUDE "${ZORVIK_LIBUV_ROOT}/include")
set(ZORVIK_LIBUV_LIBRARY "${ZORVIK_LIBUV_ROOT}/lib/libuv_a.a")
if(NOT EXISTS "${ZORVIK_LIBUV_INCLUDE}/uv.h" OR NOT EXISTS "${ZORVIK_LIBUV_LIBRARY}")
  message(FATAL_ERROR "no libuv for Windows under ZORVIK_LIBUV_ROOT='${ZORVIK_LIBUV_ROOT}': "
                      "build it with scripts/build-windows.sh")
endif()
add_library(PkgConfig::LIBUV STATIC IMPORTED)
set_target_properties(PkgConfig::LIBUV PROPERTIES
  IMPORTED_LOCATION "${ZORVIK_LIBUV_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${ZORVIK_LIBUV_INCLUDE}"
  INTERFACE_LINK_LIBRARIES "psapi;user32;advapi32;iphlpapi;userenv;ws2_32;dbghelp;ole32")

# No DLL beside the programs but the system's: the C and C++ runtimes and
# winpthreads are linked in.
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows 7 and later: what libuv itself needs.
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
# mingw's g++ 12 at -O3 takes "text" + std::string for an overlapping memcpy
# (a known false positive of -Wrestrict in its string inlines).
add_compile_options(-Wno-restrict)
# gmtime_r and the other reentrant time functions of mingw's time.h.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
