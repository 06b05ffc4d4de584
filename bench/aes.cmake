# Key-file over-encryption: cipher chain throughput on 64 MiB in memory and
# the whole-process time of ZorV2AESUtility on a 4 KiB key file.
add_executable(aes_bench ${CMAKE_CURRENT_LIST_DIR}/aes_bench.cpp)
target_link_libraries(aes_bench PRIVATE securemsg MbedTLS::mbedcrypto benchmark::benchmark)
target_compile_definitions(aes_bench PRIVATE AESUTILITY_PATH="$<TARGET_FILE:ZorV2AESUtility>")
add_dependencies(aes_bench ZorV2AESUtility)
