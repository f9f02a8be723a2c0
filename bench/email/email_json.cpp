// email-json FILE: reads a message file exactly as the viewer does (the reader chosen by the
// file's first eight bytes) and prints what the viewer page is sent, as compact JSON. When the
// file cannot be read as an e-mail, it says so on standard error and exits with 1.

#include "viewer/email_reading.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "Usage: email-json FILE\n";
        return 2;
    }
    const std::filesystem::path path = argv[1];
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cerr << "email-json: cannot open " << path.string() << ".\n";
        return 1;
    }
    const message::Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) {
        std::cerr << "email-json: cannot read " << path.string() << ".\n";
        return 1;
    }
    const message::ReadResult email = viewer::read_email(bytes);
    if (!email) {
        std::cerr << "email-json: " << path.string() << ": " << viewer::unreadable_email_text << "\n";
        return 1;
    }
    std::cout << message::to_json(email->view) << '\n';
    return std::cout.good() ? 0 : 1;
}
