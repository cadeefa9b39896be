# The build policy every target of the project follows, included by the top-level project and
# by runner/ when it is configured on its own.
#
# qk_warnings: the warning set and the floating-point rules. Verdicts sit on hard thresholds, so
#   no contraction into fused multiply-adds and no fast-math.
# qk_policy: qk_warnings and, with QK_SANITIZE, the address and undefined-behaviour sanitizers.
#   Every target links it but the few that must run without the sanitizers.
include_guard(GLOBAL)

option(QK_WERROR "Treat compiler warnings as errors" OFF)
option(QK_SANITIZE "Build with address and undefined-behaviour sanitizers" OFF)

add_library(qk_warnings INTERFACE)
target_compile_options(qk_warnings INTERFACE -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow
                                             -ffp-contract=off -fno-fast-math)
if(QK_WERROR)
  target_compile_options(qk_warnings INTERFACE -Werror)
endif()

add_library(qk_policy INTERFACE)
target_link_libraries(qk_policy INTERFACE qk_warnings)
if(QK_SANITIZE)
  target_compile_options(qk_policy INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                             -fno-sanitize-recover=undefined)
  target_link_options(qk_policy INTERFACE -fsanitize=address,undefined)
endif()

# qk_add_benchmark(<name> SOURCES <files...> LIBS <targets...>): a Google Benchmark program.
function(qk_add_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} qk_policy benchmark::benchmark)
endfunction()
