#include "Getopt2.h"

#include <cstdio>
#include <cstring>

namespace getopt2state {
int optind = 1;
int offset = 0;
void reset() {
    optind = 1;
    offset = 0;
}
}  // namespace getopt2state

using getopt2state::offset;
using getopt2state::optind;

namespace {

void nextWord() {
    ++optind;
    offset = 0;
}

int refuse(const char* program, char letter) {
    std::fprintf(stderr, "\n%s: illegal option -- %c", program, letter);
    return '?';
}

}  // namespace

int getopt2(int argc, char* const argv[], const char* optionList, const char** value) {
    *value = nullptr;
    if (optind >= argc) return -1;
    const char* word = argv[optind];
    if (word[0] != '-') {
        *value = word;
        nextWord();
        return -1;
    }
    const int length = static_cast<int>(std::strlen(word));
    // A position at or past the end of the word (left there by a refused
    // value) is an empty position: never read beyond the word.
    if (offset >= length) {
        nextWord();
        return 0;
    }
    char letter;
    if (word[offset] == '-') {
        letter = word[offset + 1];
        offset += 2;
    } else {
        letter = word[offset];
        offset += 1;
    }
    if (letter == '\0') {
        nextWord();
        return 0;
    }
    const char* spec = std::strchr(optionList, letter);
    if (spec == nullptr || letter == ':') return refuse(argv[0], letter);
    if (spec[1] != ':') {
        if (offset >= length) nextWord();
        return letter;
    }
    const char* candidate = word + offset;
    if (*candidate == '\0') {
        if (optind + 1 >= argc) {
            optind = argc;
            offset = 0;
            return letter;
        }
        ++optind;
        candidate = argv[optind];
    }
    // A value may not begin with "-", except "-" alone (the standard input).
    if (candidate[0] == '-' && candidate[1] != '\0') return refuse(argv[0], letter);
    *value = candidate;
    nextWord();
    return letter;
}
