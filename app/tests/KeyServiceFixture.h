#pragma once

#include "FakeKeyService.h"

#include <gtest/gtest.h>

// One local key service for a whole test suite; before every test its
// settings are exported and its answers and requests forgotten.
template <class Base = testing::Test>
class WithKeyService : public Base {
protected:
    static void SetUpTestSuite() { service = new FakeKeyService; }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        Base::SetUp();
        service->exportSettings();
        service->clearAnswers();
        service->clearRequests();
    }
    static inline FakeKeyService *service = nullptr;
};
