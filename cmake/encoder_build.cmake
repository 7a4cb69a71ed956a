# One encoder source, many builds: quellmark_add_encoder compiles the fixed-point
# operators and every encoder stage once more into its own namespace, so that the
# builds' inline operators, tables and saturation flags never share a mangled name.

set(QUELLMARK_ENCODER_SOURCES
  ${PROJECT_SOURCE_DIR}/fixedpoint/saturation_flag.cpp
  ${PROJECT_SOURCE_DIR}/fixedpoint/shortcut_check.cpp
  ${PROJECT_SOURCE_DIR}/encoder/power_code_tables.cpp
  ${PROJECT_SOURCE_DIR}/encoder/vector_code_tables.cpp
  ${PROJECT_SOURCE_DIR}/encoder/frame_loop.cpp
  ${PROJECT_SOURCE_DIR}/encoder/window_and_fold.cpp
  ${PROJECT_SOURCE_DIR}/encoder/norm_shift.cpp
  ${PROJECT_SOURCE_DIR}/encoder/dct_iv.cpp
  ${PROJECT_SOURCE_DIR}/encoder/encode_frame.cpp
  ${PROJECT_SOURCE_DIR}/encoder/region_powers.cpp
  ${PROJECT_SOURCE_DIR}/encoder/categorization.cpp
  ${PROJECT_SOURCE_DIR}/encoder/region_coder.cpp
  ${PROJECT_SOURCE_DIR}/encoder/rate_control.cpp
  ${PROJECT_SOURCE_DIR}/encoder/frame_packer.cpp
)

# Flags every encoder build shares: no exceptions or RTTI in the encoder, and (with GCC,
# which compiles every shipped build) no library calls synthesised from copy loops: the
# builds' own code does the copies.
set(QUELLMARK_ENCODER_COMMON_FLAGS -fno-exceptions -fno-rtti
    $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>)

# The -march values of processors without conditional moves (CMOV came with the
# Pentium Pro; the Pentium MMX, K6 and C3 Samuel 2/Ezra lack it). GCC defines no macro
# for it.
set(QUELLMARK_MARCH_WITHOUT_CMOV i386 i486 i586 pentium lakemont pentium-mmx winchip-c6 winchip2 c3 k6 k6-2 k6-3 geode)

# quellmark_add_encoder(<target> NAMESPACE <ns> [PUBLIC_NAMESPACE] [WITHOUT_CMOV] [FLAGS <flag>...])
# PUBLIC_NAMESPACE lets users of <target> include the encoder headers (tests, tools);
# the flavor builds keep it private and are reached only through their entries.
# WITHOUT_CMOV builds the code for processors without conditional moves on one that has
# them (the native tests); a -march in the list above implies it.
function(quellmark_add_encoder target)
  cmake_parse_arguments(ARG "PUBLIC_NAMESPACE;WITHOUT_CMOV" "NAMESPACE" "FLAGS" ${ARGN})
  add_library(${target} STATIC ${QUELLMARK_ENCODER_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  set(visibility PRIVATE)
  if(ARG_PUBLIC_NAMESPACE)
    set(visibility PUBLIC)
  endif()
  target_compile_definitions(${target} ${visibility} QUELLMARK_BUILD=${ARG_NAMESPACE})
  target_compile_options(${target} PRIVATE ${QUELLMARK_ENCODER_COMMON_FLAGS} ${ARG_FLAGS})
  # A build for a processor without conditional moves is told so: its choices compile to
  # branches, and the encoder shapes some hot loops differently for it.
  foreach(flag IN LISTS ARG_FLAGS)
    if(flag MATCHES "^-march=(.+)$")
      if(CMAKE_MATCH_1 IN_LIST QUELLMARK_MARCH_WITHOUT_CMOV)
        set(ARG_WITHOUT_CMOV ON)
      endif()
    endif()
  endforeach()
  if(ARG_WITHOUT_CMOV)
    target_compile_definitions(${target} ${visibility} QUELLMARK_WITHOUT_CMOV)
  endif()
endfunction()
