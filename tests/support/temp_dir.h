// A private directory for one test, removed with all it holds at the end.
#pragma once

#include <cstdlib>
#include <string>

struct TempDir {
    std::string path;  // "" when it could not be made
    explicit TempDir(const std::string& base = "/tmp") {
        std::string pattern = base + "/devkit-test.XXXXXX";
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return path + "/" + name; }
};
