#pragma once
// Mails read back as an ordinary mail reader reads them: Python's email
// package, through securemsg/mime/tests/read_mails.py. A test that uses it
// is built with PYTHON3 and READ_MAILS_SCRIPT defined (the interpreter and
// the script's path).

#include <gtest/gtest.h>
#include <mbedtls/base64.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace mailreader {

// The addresses of a mail's address lines and its decoded subject.
struct MailAddresses {
    std::string file;
    std::vector<std::string> from, to, cc, replyTo;
    std::string subject;
};

inline std::string fromBase64(const std::string& text) {
    std::string out(text.size() + 3, '\0');
    std::size_t written = 0;
    EXPECT_EQ(mbedtls_base64_decode(reinterpret_cast<unsigned char*>(out.data()), out.size(), &written,
                                    reinterpret_cast<const unsigned char*>(text.data()), text.size()),
              0);
    out.resize(written);
    return out;
}

inline std::vector<std::string> lineList(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// One entry per mail file, in their order; a mail the reader cannot read
// is a failure of the test.
inline std::vector<MailAddresses> readAddresses(const std::vector<std::string>& files) {
    std::vector<MailAddresses> mails;
    if (files.empty()) return mails;
    std::string command = std::string("'") + PYTHON3 + "' '" + READ_MAILS_SCRIPT + "' --addresses";
    for (const std::string& file : files) command += " '" + file + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "the mail reader does not start";
        return mails;
    }
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << "the mail reader failed";
    std::istringstream text(output);
    for (std::string line; std::getline(text, line);) {
        std::vector<std::string> f;  // empty fields kept, the last one too
        for (std::size_t at = 0;; ++at) {
            const std::size_t tab = std::min(line.find('\t', at), line.size());
            f.push_back(line.substr(at, tab - at));
            if (tab == line.size()) break;
            at = tab;
        }
        if (f.size() != 6) {
            ADD_FAILURE() << line;
            continue;
        }
        mails.push_back({f[0], lineList(fromBase64(f[1])), lineList(fromBase64(f[2])), lineList(fromBase64(f[3])),
                         lineList(fromBase64(f[4])), fromBase64(f[5])});
    }
    EXPECT_EQ(mails.size(), files.size()) << output;
    return mails;
}

}  // namespace mailreader
