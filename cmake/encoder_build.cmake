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

# quellmark_add_encoder(<target> NAMESPACE <ns> [PUBLIC_NAMESPACE] [FLAGS <flag>...])
# PUBLIC_NAMESPACE lets users of <target> include the encoder headers (tests, tools);
# the flavor builds keep it private and are reached only through their entries.
function(quellmark_add_encoder target)
  cmake_parse_arguments(ARG "PUBLIC_NAMESPACE" "NAMESPACE" "FLAGS" ${ARGN})
  add_library(${target} STATIC ${QUELLMARK_ENCODER_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(ARG_PUBLIC_NAMESPACE)
    target_compile_definitions(${target} PUBLIC QUELLMARK_BUILD=${ARG_NAMESPACE})
  else()
    target_compile_definitions(${target} PRIVATE QUELLMARK_BUILD=${ARG_NAMESPACE})
  endif()
  target_compile_options(${target} PRIVATE ${QUELLMARK_ENCODER_COMMON_FLAGS} ${ARG_FLAGS})
endfunction()
