# pipesend: a 64 MiB reply, next to socat moving the same bytes.
add_executable(pipesend_bench ${CMAKE_CURRENT_LIST_DIR}/pipesend_bench.cpp)
target_link_libraries(pipesend_bench PRIVATE pipesend_core test_support benchmark::benchmark)
find_program(PIPESEND_BENCH_SOCAT socat)
target_compile_definitions(pipesend_bench PRIVATE PIPESEND_EXECUTABLE="$<TARGET_FILE:pipesend>"
  PIPESEND_BENCH_SOCAT="${PIPESEND_BENCH_SOCAT}")
add_dependencies(pipesend_bench pipesend)
