# Cross build for Linux on 64-bit Arm with Debian's cross compiler and the
# arm64 libraries installed beside the host's (multiarch). protoc and the
# gRPC plug-in stay the build machine's own; the results run under
# qemu-user, which is also how ctest runs every test.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Libraries and packages of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# gRPC's package finds OpenSSL and RE2 through pkg-config, which would
# otherwise answer with the build machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR}
    "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

find_program(TARSEL_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
# -L /: the arm64 loader and libraries live in the host's own tree.
set(CMAKE_CROSSCOMPILING_EMULATOR "${TARSEL_QEMU_AARCH64};-L;/")
