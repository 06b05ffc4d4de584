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

// The reader's output lines for the mails, each split at its tabs; a line
// without `fields` fields, or a reader that does not start or fails, is a
// failure of the test.
inline std::vector<std::vector<std::string>> readerLines(const std::string& options,
                                                         const std::vector<std::string>& files, std::size_t fields) {
    std::vector<std::vector<std::string>> lines;
    if (files.empty()) return lines;
    std::string command = std::string("'") + PYTHON3 + "' '" + READ_MAILS_SCRIPT + "' " + options;
    for (const std::string& file : files) command += " '" + file + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "the mail reader does not start";
        return lines;
    }
    std::string output;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << "the mail reader failed";
    std::istringstream text(output);
    for (std::string line; std::getline(text, line);) {
        std::vector<std::string> split;  // empty fields kept, the last one too
        for (std::size_t at = 0;; ++at) {
            const std::size_t tab = std::min(line.find('\t', at), line.size());
            split.push_back(line.substr(at, tab - at));
            if (tab == line.size()) break;
            at = tab;
        }
        if (split.size() != fields) {
            ADD_FAILURE() << line;
            continue;
        }
        lines.push_back(std::move(split));
    }
    return lines;
}

// One leaf part of a mail, with the header names of the part and of the
// whole mail, in order; one entry per part, mail after mail.
struct MailPart {
    std::string file, type, name, content;
    std::vector<std::string> partHeaders, mailHeaders;
};

inline std::vector<MailPart> readParts(const std::vector<std::string>& files) {
    std::vector<MailPart> parts;
    for (const std::vector<std::string>& f : readerLines("", files, 6))
        parts.push_back({f[0], f[1], f[2] == "-" ? "<none>" : fromBase64(f[2]), fromBase64(f[3]),
                         lineList(fromBase64(f[4])), lineList(fromBase64(f[5]))});
    return parts;
}

// The addresses of a mail's address lines, its decoded subject and its
// message id.
struct MailAddresses {
    std::string file;
    std::vector<std::string> from, to, cc, replyTo;
    std::string subject, messageId;
};

// One entry per mail file, in their order; a mail the reader cannot read
// is a failure of the test.
inline std::vector<MailAddresses> readAddresses(const std::vector<std::string>& files) {
    std::vector<MailAddresses> mails;
    for (const std::vector<std::string>& f : readerLines("--addresses", files, 7))
        mails.push_back({f[0], lineList(fromBase64(f[1])), lineList(fromBase64(f[2])), lineList(fromBase64(f[3])),
                         lineList(fromBase64(f[4])), fromBase64(f[5]), fromBase64(f[6])});
    EXPECT_EQ(mails.size(), files.size());
    return mails;
}

}  // namespace mailreader
