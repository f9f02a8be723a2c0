#pragma once

// A test fixture with a fresh folder of its own.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "testing/files.h"

// A fresh folder under /tmp for each test, removed afterwards (also when a
// test closed it to its owner). Whole files are read and written with
// testing/files.h.
class TemporaryFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/downloads-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(root_, ignored);
    }
    std::filesystem::path root_;
};
