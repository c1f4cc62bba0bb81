# Shared by the mingw-w64 toolchain files: Debian's cross compilers, the
# POSIX-thread variant (it has std::thread and std::mutex), for the target
# named by BATTERY_AGE_MINGW_TARGET.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${BATTERY_AGE_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BATTERY_AGE_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${BATTERY_AGE_MINGW_TARGET}-windres)

# Libraries and headers only from the target's own tree, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${BATTERY_AGE_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
