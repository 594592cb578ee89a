// Splitting an SQL script into its statements, for the tests and benchmarks that build databases
// from the fixture scripts. Header only.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

// The statements of a script separated by ";" ("SET TERM" changes the terminator); comments are
// dropped, quoted texts kept whole.
inline std::vector<std::string> SplitScript(const std::string& script)
{
    std::vector<std::string> statements;
    std::string terminator = ";";
    std::string current;
    size_t i = 0;
    auto flush = [&] {
        size_t first = current.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) statements.push_back(current.substr(first));
        current.clear();
    };
    while (i < script.size()) {
        char c = script[i];
        if (c == '\'' || c == '"') {
            size_t end = script.find(c, i + 1);
            end = end == std::string::npos ? script.size() : end + 1;
            current += script.substr(i, end - i);
            i = end;
        } else if (script.compare(i, 2, "--") == 0) {
            size_t end = script.find('\n', i);
            i = end == std::string::npos ? script.size() : end + 1;
        } else if (script.compare(i, 2, "/*") == 0) {
            size_t end = script.find("*/", i + 2);
            i = end == std::string::npos ? script.size() : end + 2;
        } else if (script.compare(i, terminator.size(), terminator) == 0) {
            i += terminator.size();
            std::string trimmed = current.substr(std::min(current.size(), current.find_first_not_of(" \t\r\n")));
            std::string upper;
            for (char ch : trimmed) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            if (upper.rfind("SET TERM", 0) == 0) {
                std::string rest = trimmed.substr(8);
                rest.erase(0, rest.find_first_not_of(" \t\r\n"));
                rest.erase(rest.find_last_not_of(" \t\r\n") + 1);
                terminator = rest;
                current.clear();
            } else {
                flush();
            }
        } else {
            current += c;
            ++i;
        }
    }
    flush();
    return statements;
}
