# 32-bit x86 with Debian's cross compiler for i386 (g++-i686-linux-gnu). musl-dev:i386,
# which the benchmark program links against, depends on that compiler and conflicts with
# g++-multilib, so the cross compiler builds everything here. On an i386 host the native
# g++ answers to the same name.
#
# No -march and no -mtune here: each flavor build names its own processor, which also
# sets the tuning; the code around the flavors asks for the baseline itself
# (cmake/static_program.cmake). No control-flow-protection instructions anywhere:
# ENDBR32 is no instruction on Pentium, K6 or C3 processors.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i386)
find_program(QUELLMARK_I386_CXX i686-linux-gnu-g++)
find_program(QUELLMARK_I386_CC i686-linux-gnu-gcc)
if(NOT QUELLMARK_I386_CXX OR NOT QUELLMARK_I386_CC)
  message(FATAL_ERROR "The 32-bit build needs Debian's cross compiler for i386 (package "
                      "g++-i686-linux-gnu, or g++ on an i386 host; scripts/install-deps installs it)")
endif()
set(CMAKE_CXX_COMPILER ${QUELLMARK_I386_CXX})
set(CMAKE_ASM_COMPILER ${QUELLMARK_I386_CC})
set(CMAKE_CXX_FLAGS_INIT "-fcf-protection=none")
# Every 32-bit program is static, so that it runs without any i386 library on the host.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Where the host cannot execute 32-bit programs, tests run them through qemu-i386.
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/host-runs-i386 RESULT_VARIABLE QUELLMARK_HOST_RUNS_I386
                OUTPUT_QUIET ERROR_QUIET)
if(NOT QUELLMARK_HOST_RUNS_I386 EQUAL 0)
  find_program(QUELLMARK_QEMU_I386 qemu-i386)
  if(NOT QUELLMARK_QEMU_I386)
    message(FATAL_ERROR "This host cannot run 32-bit programs, and qemu-i386 is missing "
                        "(package qemu-user; scripts/install-deps installs it)")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUELLMARK_QEMU_I386})
endif()
