# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu:
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Libraries and headers come from an arm64 sysroot (scripts/setup_arm64.sh
# makes one): VL_ARM64_SYSROOT, given with -D or in the environment, else
# $VL_ARM64_ROOT/sysroot, else /opt/vorlune/arm64/sysroot. On ARM the vector
# kernels compile to native NEON.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

if(NOT VL_ARM64_SYSROOT)
  if(DEFINED ENV{VL_ARM64_SYSROOT})
    set(VL_ARM64_SYSROOT "$ENV{VL_ARM64_SYSROOT}")
  elseif(DEFINED ENV{VL_ARM64_ROOT})
    set(VL_ARM64_SYSROOT "$ENV{VL_ARM64_ROOT}/sysroot")
  else()
    set(VL_ARM64_SYSROOT /opt/vorlune/arm64/sysroot)
  endif()
endif()
if(NOT EXISTS "${VL_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu")
  message(FATAL_ERROR "no arm64 sysroot at ${VL_ARM64_SYSROOT} (scripts/setup_arm64.sh makes one)")
endif()
# Configuration checks re-read this file in their own projects.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VL_ARM64_SYSROOT)

set(CMAKE_SYSROOT "${VL_ARM64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${VL_ARM64_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
