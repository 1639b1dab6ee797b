// A settings file in a temporary folder of its own, for the settings file tests.
#pragma once

#include <gtest/gtest.h>

#include "MessageOf.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Each test gets a fresh folder under the system temporary directory, removed with everything in
// it by TearDown, and a settings path inside it that SetUp names but does not create.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "velorin-ini-XXXXXX").string();
        // mkdtemp rewrites the six X of the buffer in place, so pattern names the created folder
        // afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        FFolder = pattern;
        FPath = (FFolder / "velorin.INI").string();
    }
    void TearDown() override { std::filesystem::remove_all(FFolder); }

    // Truncating first makes the file hold exactly these bytes.
    void Put(const std::string& bytes) const {
        std::ofstream(FPath, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string Bytes() const {
        std::ifstream in(FPath, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path FFolder;
    std::string FPath;
};
