# 32-bit x86 with the host's multilib compiler (Debian g++-multilib).
# Everything outside the flavor builds keeps to the baseline instruction set, so the
# harness itself never faults on an old processor.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=i386")
set(CMAKE_ASM_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")

# Where the host cannot execute 32-bit programs, tests run them through qemu-i386.
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/host-runs-i386 RESULT_VARIABLE QUELLMARK_HOST_RUNS_I386
                OUTPUT_QUIET ERROR_QUIET)
if(NOT QUELLMARK_HOST_RUNS_I386 EQUAL 0)
  find_program(QUELLMARK_QEMU_I386 qemu-i386 REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUELLMARK_QEMU_I386})
endif()
