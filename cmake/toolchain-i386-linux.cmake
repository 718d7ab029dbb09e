# Cross build for 32-bit x86 Linux (i386) with Debian's i686 cross compiler and the :i386
# development packages of Debian's multiarch layout (tools/setup-i386.sh installs them).
# The compiler keeps Debian's i386 code generation (i686, x87 floating point); the mixer
# picks its vector kernels at run time, as on any other machine.
# The programs run under user-mode emulation (qemu-i386-static), which CTest and test
# discovery use through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LUMRIX_I386_TRIPLE i686-linux-gnu)
set(CMAKE_C_COMPILER ${LUMRIX_I386_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${LUMRIX_I386_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

find_program(LUMRIX_QEMU_I386 qemu-i386-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${LUMRIX_QEMU_I386})

# Headers and libraries come from the multiarch directories of the i386 packages, never
# from the build machine's own (x86_64-linux-gnu) ones.
set(CMAKE_FIND_ROOT_PATH /usr/${LUMRIX_I386_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
