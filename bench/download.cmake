# keyfetch's download stage: 20 keys of 5 fragments of 64 KiB on loopback
# against the local fake key service, next to the same 100 requests made by
# the curl command line in a loop.
if(TARGET keyfetchcore AND TARGET ZorV2AESUtility AND TARGET fakeservice_fixture)
  find_program(DOWNLOAD_BENCH_CURL curl REQUIRED)
  add_executable(download_bench ${CMAKE_CURRENT_LIST_DIR}/download_bench.cpp)
  target_link_libraries(download_bench PRIVATE keyfetchcore fakeservice_fixture test_support
    benchmark::benchmark)
  target_compile_definitions(download_bench PRIVATE
    DOWNLOAD_BENCH_TOOL="$<TARGET_FILE:ZorV2AESUtility>"
    DOWNLOAD_BENCH_CURL="${DOWNLOAD_BENCH_CURL}")
  add_dependencies(download_bench ZorV2AESUtility)
endif()
