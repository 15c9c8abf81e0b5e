#pragma once
// Text set into HTML (the demonstration's page) or Graphviz's HTML-like labels (the patch
// graph): both read the same four characters as markup.

#include <string>

namespace qnhost {

inline std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace qnhost
