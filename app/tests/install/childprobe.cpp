// Test helper for ChildProcess: childprobe EXIT BYTES ARG... prints each ARG
// in brackets on its own line, then what its standard input held in braces
// (when it held anything), then BYTES bytes of "x", and exits with EXIT.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    for (int i = 3; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    std::string input;
    for (int c; (c = std::getchar()) != EOF;) input += char(c);
    if (!input.empty()) std::printf("{%s}\n", input.c_str());
    for (long n = std::atol(argv[2]); n > 0; --n) std::putchar('x');
    return std::atoi(argv[1]);
}
