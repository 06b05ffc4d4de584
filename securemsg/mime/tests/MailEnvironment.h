#pragma once
// The mail settings every MIME test runs with: one service domain name and
// a gateway domain of the tests' own.

#include <gtest/gtest.h>

#include <cstdlib>

class MailSettingsFixture : public ::testing::Test {
protected:
    static constexpr const char* kGateway = "gw.example";

    void SetUp() override {
        setenv("SECUREMSG_MAIL_DOMAINS", "zorvanel", 1);
        setenv("SECUREMSG_GATEWAY_MAIL_DOMAIN", kGateway, 1);
    }
};
