# The benchmark program is linked statically against musl's C library for i386 (Debian
# package musl-dev:i386), whose code uses nothing newer than the Pentium: no CMOV, no SSE.
# Debian's i386 glibc is built for the i686 and faults before main on a processor
# without CMOV. Only the flavor builds may use newer instructions; the instruction audit
# (tests/flavors) checks the whole linked program.
set(QUELLMARK_MUSL_PREFIX /usr CACHE PATH "Prefix of musl-dev:i386 (include/i386-linux-musl, lib/i386-linux-musl)")
set(QUELLMARK_MUSL_INCLUDE ${QUELLMARK_MUSL_PREFIX}/include/i386-linux-musl)
set(QUELLMARK_MUSL_LIB ${QUELLMARK_MUSL_PREFIX}/lib/i386-linux-musl)
foreach(file ${QUELLMARK_MUSL_INCLUDE}/stdio.h ${QUELLMARK_MUSL_LIB}/crt1.o ${QUELLMARK_MUSL_LIB}/crti.o
        ${QUELLMARK_MUSL_LIB}/crtn.o ${QUELLMARK_MUSL_LIB}/libc.a)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} not found: the 32-bit program needs musl's C library for i386 "
                        "(Debian package musl-dev:i386, or musl-dev on an i386 host; scripts/install-deps installs it)")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE QUELLMARK_COMPILER_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE QUELLMARK_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)

# Code of the program outside the flavor builds: the baseline instruction set (it must run
# on every processor it benchmarks) and musl's headers in place of glibc's. The C++
# library's headers wrap glibc's, so this code includes the C headers (<stdio.h>, ...)
# and needs no C++ runtime.
add_library(quellmark_baseline INTERFACE)
target_compile_options(quellmark_baseline INTERFACE -march=i386 $<$<COMPILE_LANGUAGE:CXX>:-nostdinc -fno-exceptions -fno-rtti>)
target_include_directories(quellmark_baseline SYSTEM INTERFACE ${QUELLMARK_MUSL_INCLUDE} ${QUELLMARK_COMPILER_INCLUDE})

# Links target statically against musl: its start files, then the program's own objects
# and libraries, then the C library, the compiler's runtime and the end of .init. No
# crtbegin/crtend: musl runs the constructors itself, and Debian's start with ENDBR32.
function(quellmark_link_static_musl target)
  target_link_libraries(${target} PRIVATE quellmark_baseline)
  target_link_options(${target} PRIVATE -nostdlib ${QUELLMARK_MUSL_LIB}/crt1.o ${QUELLMARK_MUSL_LIB}/crti.o)
  target_link_libraries(${target} PRIVATE ${QUELLMARK_MUSL_LIB}/libc.a ${QUELLMARK_LIBGCC} ${QUELLMARK_MUSL_LIB}/crtn.o)
endfunction()
