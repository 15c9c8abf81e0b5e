#pragma once
// Shared by the files behind host/any_plugin.h (plugin_description.cpp, instance_driver.cpp,
// gen3_driver.cpp, gen2_driver.cpp, plugin_files.cpp) and the registration fuzz target; not
// for the host library's users.

#include <memory>
#include <string>
#include <vector>

#include "any_plugin.h"
#include "text.h"

namespace qn::host {
class RegistrationText;
}

namespace qn::host::detail {

using qn::host::lower;
// The number a text starts with; 0 for none.
double number(const char* text);
// "a,b,c" (values are positions) or "a=1,b=0" (values as written); an item's label ends at
// its last '='.
std::vector<PinChoice> parseChoices(const std::string& list);

// A generation-3 description from its registration text: the first <Plugin> element's id,
// name, category and graphics API, and its pins in pin order. False, d untouched, when the
// text holds no Plugin element, or (with the reason in fault) one whose pin id is no pin
// number (a whole number from 0 to 2^31-1).
bool describeRegistration(const RegistrationText& text, PluginDescription* d, std::string* fault = nullptr);

// Each generation's plug-in behind the one face, from a file already recognised and found to
// export that generation's entry points; null with the reason in error.
std::shared_ptr<AnyPlugin> loadGen3(const std::string& path, LoadError* error);
std::shared_ptr<AnyPlugin> loadGen2(const std::string& path, LoadError* error);

}  // namespace qn::host::detail
