#pragma once
// A private temporary folder for one fuzz process, removed when the process ends.
#include <filesystem>
#include <string>
#include <system_error>

#include <stdlib.h>

struct FuzzWorkspace {
    std::filesystem::path root;
    explicit FuzzWorkspace(const std::string& prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) root = pattern;
    }
    ~FuzzWorkspace() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    FuzzWorkspace(const FuzzWorkspace&) = delete;
    FuzzWorkspace& operator=(const FuzzWorkspace&) = delete;
};
