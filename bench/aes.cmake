# Key-file over-encryption: cipher chain throughput on 64 MiB in memory and
# whole ZorV2AESUtility runs beside their peers (/bin/true, durable_replace,
# the openssl command line).
add_executable(aes_bench ${CMAKE_CURRENT_LIST_DIR}/aes_bench.cpp)
target_link_libraries(aes_bench PRIVATE securemsg_internal MbedTLS::mbedcrypto benchmark::benchmark)
target_compile_definitions(aes_bench PRIVATE AESUTILITY_PATH="$<TARGET_FILE:ZorV2AESUtility>")
add_dependencies(aes_bench ZorV2AESUtility)
add_executable(durable_replace ${CMAKE_CURRENT_LIST_DIR}/durable_replace.c)
add_dependencies(aes_bench durable_replace)
target_compile_definitions(aes_bench PRIVATE DURABLE_REPLACE_PATH="$<TARGET_FILE:durable_replace>")
target_link_libraries(aes_bench PRIVATE test_support)
