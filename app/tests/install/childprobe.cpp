// Test helper for ChildProcess: childprobe EXIT BYTES ARG... prints each ARG
// in brackets on its own line, then BYTES bytes of "x", and exits with EXIT.
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    for (int i = 3; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    for (long n = std::atol(argv[2]); n > 0; --n) std::putchar('x');
    return std::atoi(argv[1]);
}
