// Whole files from the tests: what a file holds, and a file written.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// What the file holds, bytes as they are; "" when it cannot be read.
inline std::string File_Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file made (or emptied) to hold text; false when it cannot be written.
inline bool File_Put(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return bool(out);
}
