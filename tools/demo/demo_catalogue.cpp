// Catalogue: every built plug-in loaded the way a host finds it. Generation 3 is known by
// the registration text beside its library (id, name, pins), generation 2 by its exports.
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "demo.h"
#include "gen2_host.h"
#include "gen3_host.h"

namespace {

// Swaps whatever follows the last dot for .xml, so build/shaper.so gives build/shaper.xml. If that
// file can't be opened the result is an empty string, which showGen3 then reports as having no
// registration text.
std::string registrationTextBeside(const std::string& libraryPath) {
    const std::string xmlPath = libraryPath.substr(0, libraryPath.find_last_of('.')) + ".xml";
    std::ifstream in(xmlPath);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns the quoted value of the first match, or an empty string if there is none. The word
// boundary keeps a search for id from matching the end of a word such as grid. The value comes
// back exactly as written, with XML entities left undecoded.
std::string attribute(const std::string& element, const char* name) {
    const std::regex pattern(std::string("\\b") + name + "=\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(element, m, pattern) ? m[1].str() : std::string();
}

// Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is
// returned.
std::string fileName(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

bool showGen3(const std::string& path) {
    std::string error;
    auto plugin = qnhost::Gen3Plugin::load(path, &error);
    if (!plugin) {
        std::printf("  %-18s cannot load: %s\n", fileName(path).c_str(), error.c_str());
        return false;
    }
    const std::string xml = registrationTextBeside(path);
    std::smatch element;
    // The whitespace after Plugin keeps longer tag names from matching, and [^>]* also crosses
    // line breaks. The match holds iterators into xml, so xml has to stay alive and unchanged
    // while element is used.
    if (!std::regex_search(xml, element, std::regex("<Plugin\\s[^>]*>"))) {
        std::printf("  %-18s no registration text beside the library\n", fileName(path).c_str());
        return false;
    }
    const std::string id = attribute(element.str(), "id");
    const std::string name = attribute(element.str(), "name");
    // Needs whitespace after Pin, so a <Pins> wrapper isn't counted. The count covers the whole
    // text, not just the Plugin element matched above.
    const std::regex pinElement("<Pin\\s");
    const std::ptrdiff_t pins = std::distance(
        std::sregex_iterator(xml.begin(), xml.end(), pinElement), std::sregex_iterator());
    const auto info = plugin->sdkInformation();
    int32_t result = 0;
    // The id is widened one char at a time, which is exact for ASCII ids.
    auto instance =
        plugin->createInstance(std::u16string(id.begin(), id.end()), 64, 44100.0f, &result);
    std::printf("  %-16s gen 3  rev %-5d %-20s %-20s %2td pins  instance: %s\n",
                fileName(path).c_str(), info.revision,
                std::string(info.compiler.begin(), info.compiler.end()).c_str(), name.c_str(), pins,
                instance ? "ok" : qnhost::gen3ResultName(result));
    return instance != nullptr;
}

bool showGen2(const std::string& path) {
    std::string error;
    auto plugin = qnhost::Gen2Plugin::load(path, &error);
    if (!plugin) {
        std::printf("  %-18s cannot load: %s\n", fileName(path).c_str(), error.c_str());
        return false;
    }
    QNModuleProperties properties{};
    if (plugin->getModuleProperties(0, &properties) != 1) {
        std::printf("  %-18s describes no module\n", fileName(path).c_str());
        return false;
    }
    // A refused instance still gets its line in the table, with 0 pins.
    auto instance = qnhost::Gen2Instance::create(*plugin);
    if (instance) instance->open();
    const bool gui = qnhost::Gen2GuiInstance::create(*plugin) != nullptr;  // closed again at once
    std::printf("  %-16s gen 2  ver %-5d %-20s %-20s %2zu pins  instance: %s%s\n",
                fileName(path).c_str(), properties.sdk_version, properties.id, properties.name,
                instance ? instance->descriptions().size() : 0, instance ? "ok" : "refused",
                gui ? ", GUI object" : "");
    // Only the module instance decides success; a missing GUI object just leaves that note off the
    // line.
    return instance != nullptr;
}

}  // namespace

int runCatalogue(const std::vector<PluginFile>& plugins) {
    std::printf("Built plug-ins:\n");
    int failures = 0;
    // A failing plug-in adds 1 and the loop goes on to the next. Generations other than 3 take the
    // generation 2 path.
    for (const PluginFile& p : plugins)
        failures += !(p.generation == 3 ? showGen3(p.path) : showGen2(p.path));
    return failures;
}
