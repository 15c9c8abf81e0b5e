#pragma once
// Text as the host and its tools read it from users, registration texts and files.
#include <string>

namespace qn::host {

// Without the spaces, tabs, carriage returns and line feeds at either end.
std::string trim(const std::string& s);
// Every byte through std::tolower, as an unsigned char: ASCII letters in the C locale.
std::string lower(std::string s);

}  // namespace qn::host
