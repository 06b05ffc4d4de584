// The shared library exports the plain functions under their plain names
// and nothing of the classes behind them.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstdint>

TEST(SharedLibrary, ExportsOnlyThePlainFunctions) {
    // RTLD_NOW resolves every symbol at load time, so an unresolved import fails here and dlerror
    // names it. RTLD_LOCAL keeps the library's symbols out of the global namespace.
    void* library = ::dlopen(SECUREMSG_SHARED_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    for (const char* name : {"Zor2LibVersion", "Zorv2FreeNativePtrStr", "BuildHexPassword", "Zor2Aes", "Zor2AesFile",
                             "Zor2AesPub", "Zor2DeAesPriv", "zorvanelv2aesutility", "Zor2activateLog", "putToLog",
                             "putToLogSimple", "low_CleanBadChars", "ZorV2MyFreeClear"})
        EXPECT_NE(::dlsym(library, name), nullptr) << name;
    // These are mangled C++ member names. dlsym returns null for a symbol the library does not
    // export, so each must come back null.
    EXPECT_EQ(::dlsym(library, "_ZN10TypV2Utils10InitCreateEv"), nullptr);
    EXPECT_EQ(::dlsym(library, "_ZN12SecretBuffer6resizeEm"), nullptr);

    using Version = std::int64_t (*)(char**);
    using Release = std::int64_t (*)(char**);
    auto version = reinterpret_cast<Version>(::dlsym(library, "Zor2LibVersion"));
    auto release = reinterpret_cast<Release>(::dlsym(library, "Zorv2FreeNativePtrStr"));
    char* text = nullptr;
    // The version text comes back through the pointer and is handed back through the release
    // function, which must also answer 0.
    ASSERT_EQ(version(&text), 0);
    EXPECT_STREQ(text, "CryptoInterface version: 2.15 - 2022-03-22");
    EXPECT_EQ(release(&text), 0);
    ::dlclose(library);
}
