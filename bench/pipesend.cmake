# pipesend: a 64 MiB reply, next to socat moving the same bytes.
add_executable(pipesend_bench ${CMAKE_CURRENT_LIST_DIR}/pipesend_bench.cpp)
target_link_libraries(pipesend_bench PRIVATE pipesend_core bench_quietrun test_support benchmark::benchmark)
target_compile_definitions(pipesend_bench PRIVATE PIPESEND_EXECUTABLE="$<TARGET_FILE:pipesend>")
add_dependencies(pipesend_bench pipesend)
