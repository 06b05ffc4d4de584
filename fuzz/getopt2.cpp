// The command line's option parser over hostile argument vectors: the input
// holds the words, separated by zero bytes. The parser ends after at most
// one call per character and word, its position stays inside the vector,
// and every value it gives points into one of the words. Refused options
// are reported on the standard error: run it with -close_fd_mask=2.

#include "FuzzSupport.h"
#include "Getopt2.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words{"ZorV2AESUtility"};
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    words.push_back(current);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    auto inside = [&](const char* value) {
        for (auto& word : words)
            if (value >= word.data() && value <= word.data() + word.size()) return true;
        return false;
    };
    getopt2state::reset();
    std::size_t calls = 0;
    const std::size_t bound = size + 2 * words.size() + 2;
    for (;;) {
        const char* value = nullptr;
        const int option = getopt2(argc, argv.data(), "s:d:k:a:b:vc", &value);
        FUZZ_CHECK(++calls <= bound);
        FUZZ_CHECK(getopt2state::optind >= 1 && getopt2state::optind <= argc);
        if (value != nullptr) FUZZ_CHECK(inside(value));
        if (option == -1 && value == nullptr) break;
    }
    return 0;
}
