#pragma once

// The small text helpers both references share: table cells and headings from names.

#include <string>
#include <string_view>

namespace velt::reference {

// Prose for a table cell: the characters Markdown would read as markup or as the cell's end are
// escaped, so "<name>" and "a|b" show as written.
inline std::string Cell(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '|': out += "\\|"; break;
            case '*': out += "\\*"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\n': out += ' '; break;
            default: out += c;
        }
    }
    return out;
}

// Code in a table cell; a pipe would still end the cell.
inline std::string Code(std::string_view text) {
    std::string out = "`";
    for (char c : text) {
        if (c == '|')
            out += "\\|";
        else
            out += c;
    }
    return out + "`";
}

// "PlayerSpawnNatives" -> "Player spawn natives".
inline std::string WordsOf(std::string_view camel) {
    std::string out;
    for (size_t i = 0; i < camel.size(); ++i) {
        const char c = camel[i];
        const bool capital = c >= 'A' && c <= 'Z';
        if (capital && i > 0) {
            out += ' ';
            out += char(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

// The anchor a Markdown renderer gives a heading: lower case, blanks as hyphens.
inline std::string AnchorOf(std::string_view heading) {
    std::string out;
    for (char c : heading) {
        if (c >= 'A' && c <= 'Z')
            out += char(c - 'A' + 'a');
        else if (c == ' ')
            out += '-';
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            out += c;
    }
    return out;
}

// Where a reference says how it is made.
inline constexpr const char* kGeneratedNote =
    "Printed by `tools/reference` from the tables the server itself uses; do not edit it by hand. "
    "After a change to those tables, regenerate it with `cmake --build <build dir> --target reference_docs` "
    "(a test fails while it is behind).";

}  // namespace velt::reference
