// The option parser, call by call: grouped and attached options, stray words,
// refused options and values, and never a read past the end of a word.

#include "Getopt2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Step {
    int result;
    const char* value;  // nullptr: no value
};

struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<Step> steps;  // up to and including the final -1 without a value
};

std::string show(const std::vector<Step>& steps) {
    std::string s;
    for (const Step& st : steps) s += std::to_string(st.result) + ":" + (st.value ? st.value : "-") + " ";
    return s;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Getopt2Table : public ::testing::TestWithParam<Case> {};

TEST_P(Getopt2Table, Sequence) {
    const Case& c = GetParam();
    std::vector<std::string> storage = {"ZorV2AESUtility"};
    storage.insert(storage.end(), c.words.begin(), c.words.end());
    std::vector<char*> argv;
    for (std::string& w : storage) argv.push_back(w.data());
    argv.push_back(nullptr);
    getopt2state::reset();
    std::vector<Step> got;
    for (int guard = 0; guard < 32; ++guard) {
        const char* value = nullptr;
        int r = getopt2(static_cast<int>(storage.size()), argv.data(), "s:d:k:a:b:vc", &value);
        got.push_back({r, value});
        if (r == -1 && value == nullptr) break;
    }
    EXPECT_EQ(show(got), show(c.steps));
}

const Case kCases[] = {
    {"nothing", {}, {{-1, nullptr}}},
    {"grouped_flags", {"-vc"}, {{'v', nullptr}, {'c', nullptr}, {-1, nullptr}}},
    {"attached_value", {"-sfile"}, {{'s', "file"}, {-1, nullptr}}},
    {"separate_value", {"-s", "file"}, {{'s', "file"}, {-1, nullptr}}},
    {"flag_then_value_in_group", {"-vsfile"}, {{'v', nullptr}, {'s', "file"}, {-1, nullptr}}},
    {"value_beginning_with_dash", {"-s", "-d", "out"}, {{'?', nullptr}, {0, nullptr}, {-1, "out"}, {-1, nullptr}}},
    // The grouped form leaves the position past the end of "-d": it is an
    // empty position, not a read beyond the word.
    {"grouped_value_beginning_with_dash",
     {"-vs", "-d", "x"},
     {{'v', nullptr}, {'?', nullptr}, {0, nullptr}, {-1, "x"}, {-1, nullptr}}},
    {"unknown_letter", {"-x", "-v"}, {{'?', nullptr}, {0, nullptr}, {'v', nullptr}, {-1, nullptr}}},
    {"stray_word", {"stray", "-v"}, {{-1, "stray"}, {'v', nullptr}, {-1, nullptr}}},
    {"dash_alone", {"-", "-c"}, {{0, nullptr}, {'c', nullptr}, {-1, nullptr}}},
    // "-" alone is a value (the standard input), attached or as the next word.
    {"dash_alone_as_value", {"-k", "-", "-c"}, {{'k', "-"}, {'c', nullptr}, {-1, nullptr}}},
    {"dash_alone_attached", {"-k-"}, {{'k', "-"}, {-1, nullptr}}},
    {"value_missing_at_end", {"-v", "-k"}, {{'v', nullptr}, {'k', nullptr}, {-1, nullptr}}},
    {"repeated_option", {"-a", "e", "-ad"}, {{'a', "e"}, {'a', "d"}, {-1, nullptr}}},
    {"double_dash_letter", {"--v"}, {{'?', nullptr}, {'v', nullptr}, {-1, nullptr}}},
};

INSTANTIATE_TEST_SUITE_P(Words, Getopt2Table, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
