// interface.records of both generations: the framework information and registration text of
// generation 3, the module properties and pin descriptions of generation 2.
#include "validate_interface.h"

#include <algorithm>
#include <regex>
#include <set>
#include <tuple>

namespace qnhost::validate::binary_interface {

void InterfaceChecks::records3() {
    const std::string c = "interface.records";
    if (start(c, "sdk-information")) {
        Faults f;
        int32_t revision = 0;
        std::vector<char16_t> buffer;
        const int32_t r = g3_->sdkInformation(&revision, 64, &buffer);
        if (r != kOk) f.add("getSdkInformation gave " + codeName(r) + "; it gives MP_OK");
        if (revision != 30000 && revision != 30200)
            f.add("the framework revision is " + std::to_string(revision) + "; it is 30000 or 30200");
        const auto nul = std::find(buffer.begin(), buffer.begin() + 64, char16_t(0));
        if (nul == buffer.begin() + 64) {
            f.add("the compiler text has no NUL within the 64 characters given");
        } else {
            const std::string text(buffer.begin(), nul);
            if (!std::regex_match(text, std::regex("(MS|GCC) Compiler V[0-9]+")))
                f.add("the compiler text \"" + text + "\" is not of the form \"MS Compiler V<n>\" or \"GCC Compiler V<n>\"");
        }
        if (std::any_of(buffer.begin() + 64, buffer.end(), [](char16_t ch) { return ch != Gen3Probe::kTextPattern; }))
            f.add("getSdkInformation wrote past the 64 characters it was given");
        finish(c, "sdk-information", f);
    }
    if (start(c, "sdk-information-cut")) {
        Faults f;
        int32_t revision = 0;
        std::vector<char16_t> full, cut;
        g3_->sdkInformation(&revision, 64, &full);
        g3_->sdkInformation(&revision, 5, &cut);
        const auto end = std::find(full.begin(), full.begin() + 64, char16_t(0));
        std::u16string want(full.begin(), std::min(end, full.begin() + 4));
        if (std::u16string(cut.begin(), std::find(cut.begin(), cut.begin() + 5, char16_t(0))) != want || cut[want.size()] != 0)
            f.add("with room for 5 characters the compiler text is not its first 4 and a NUL");
        if (std::any_of(cut.begin() + 5, cut.end(), [](char16_t ch) { return ch != Gen3Probe::kTextPattern; }))
            f.add("with room for 5 characters getSdkInformation wrote past them");
        finish(c, "sdk-information-cut", f);
    }
    if (start(c, "registration")) {
        Faults f;
        registrationFaults(&f);
        finish(c, "registration", f);
    }
}

std::vector<std::string> InterfaceChecks::registeredIds() const {
    std::vector<std::string> ids;
    const std::string& text = registrationText();
    static const std::regex plugin("<Plugin\\s[^>]*>");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), plugin); it != std::sregex_iterator(); ++it) {
        const auto a = xmlAttributes(it->str());
        if (a.count("id")) ids.push_back(a.at("id"));
    }
    return ids;
}

// The structure the host reads: PluginList, a Plugin per module with id and name, its
// Audio element, and Pins with a decimal id (unique), a direction and a datatype; inputs
// give a default, outputs none.
void InterfaceChecks::registrationFaults(Faults* f) const {
    const std::string& text = registrationText();
    if (text.find("<PluginList") == std::string::npos || text.find("</PluginList>") == std::string::npos) {
        f->add("the registration text has no PluginList element");
        return;
    }
    static const std::regex plugin("<Plugin\\s[^>]*>");
    size_t plugins = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), plugin); it != std::sregex_iterator(); ++it) {
        ++plugins;
        const auto a = xmlAttributes(it->str());
        const std::string id = a.count("id") ? a.at("id") : "";
        if (id.empty()) f->add("a Plugin element has no id");
        if (!a.count("name") || a.at("name").empty()) f->add("Plugin \"" + id + "\" has no name");
        const size_t from = size_t(it->position(0) + it->length(0));
        const size_t to = text.find("</Plugin>", from);
        if (to == std::string::npos) {
            f->add("Plugin \"" + id + "\" is not closed");
            continue;
        }
        const std::string body = text.substr(from, to - from);
        if (body.find("<Audio") == std::string::npos) f->add("Plugin \"" + id + "\" has no Audio element");
        static const std::regex pin("<Pin\\s[^>]*>");
        std::set<long> seen;
        for (auto p = std::sregex_iterator(body.begin(), body.end(), pin); p != std::sregex_iterator(); ++p) {
            const auto pa = xmlAttributes(p->str());
            const std::string pid = pa.count("id") ? pa.at("id") : "";
            const std::string where = "pin \"" + pid + "\" of \"" + id + "\"";
            if (!std::regex_match(pid, std::regex("[0-9]+"))) {
                f->add("a pin of \"" + id + "\" has the id \"" + pid + "\", not a decimal number");
                continue;
            }
            if (!seen.insert(std::stol(pid)).second) f->add(where + " is declared twice");
            const std::string dir = pa.count("direction") ? pa.at("direction") : "";
            if (dir != "in" && dir != "out") f->add(where + " has the direction \"" + dir + "\", not \"in\" or \"out\"");
            if (!pa.count("datatype") || pa.at("datatype").empty()) f->add(where + " has no datatype");
            if (dir == "out" && pa.count("default")) f->add(where + " is an output and gives a default");
            if (dir == "in" && !pa.count("default")) f->add(where + " is an input without a default");
            if (dir == "in" && pa.count("default") &&
                !std::regex_match(pa.at("default"), std::regex("[-+]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?")))
                f->add(where + " has the default \"" + pa.at("default") + "\", not decimal text");
        }
    }
    if (plugins == 0) f->add("the registration text holds no Plugin element");
}

void InterfaceChecks::records2() {
    const std::string c = "interface.records";
    if (start(c, "module-properties")) {
        Faults f;
        const Gen2Properties p = g2_->properties(0);
        if (p.result != 1) f.add("getModuleProperties(0) gave " + std::to_string(p.result) + "; it gives 1");
        for (const auto& t : {std::make_pair("the name", p.name), std::make_pair("the id", p.id),
                              std::make_pair("the about text", p.about)}) {
            const std::string fault = textFault(t.first, t.second, g2_->inLibrary(t.second), true);
            if (!fault.empty()) f.add(fault);
        }
        std::string name;
        if (readText(p.name, kTextLimit, &name) == TextState::Ok && name.empty()) f.add("the name is empty");
        if (p.sdkVersion != 2230 && p.sdkVersion != 2240)
            f.add("sdk_version is " + std::to_string(p.sdkVersion) + "; it is 2230 or 2240");
        if (!p.untouched[3] || !p.untouched[4]) f.add("a reserved word was written; a module never writes them");
        finish(c, "module-properties", f);
    }
    if (start(c, "module-properties-other-index")) {
        Faults f;
        const int32_t version = g2_->properties(0).sdkVersion;
        for (int32_t index : {1, -1, 2}) {
            const Gen2Properties p = g2_->properties(index);
            if (p.result != 0) f.add("getModuleProperties(" + std::to_string(index) + ") gave " + std::to_string(p.result) + "; it gives 0");
            // The earlier framework writes its version before it looks at the index.
            const bool versionWritten = !p.untouched[5];
            const bool others = !(p.untouched[0] && p.untouched[1] && p.untouched[2] && p.untouched[3] && p.untouched[4]);
            if (others || (versionWritten && !(version == 2230 && p.sdkVersion == 2230)))
                f.add("getModuleProperties(" + std::to_string(index) + ") wrote into the record; " +
                      (version == 2230 ? "only sdk_version (2230) may be written" : "the record stays untouched"));
        }
        finish(c, "module-properties-other-index", f);
    }
    if (start(c, "pin-descriptions")) {
        Faults f;
        int handle = 0;
        void* record = g2_->make(0, 1, true, &handle);
        if (!record) f.add("makeModule(0, 1) made no instance");
        int32_t n = 0;
        for (; record && n < kMaxDescriptions; ++n) {
            const Gen2Description p = Gen2Probe::describe(record, n);
            if (p.result == 0) break;
            const std::string where = "description " + std::to_string(n);
            if (p.direction != kGen2In && p.direction != kGen2Out && p.direction != kGen2Control)
                f.add(where + " has the direction " + std::to_string(p.direction) + ", not 0, 1 or 3");
            for (const auto& t : {std::make_tuple(": the name", p.name, true), std::make_tuple(": the default", p.defaultValue, false),
                                  std::make_tuple(": the extra text", p.extra, false)}) {
                const std::string fault = textFault((where + std::get<0>(t)).c_str(), std::get<1>(t),
                                                    g2_->inLibrary(std::get<1>(t)), std::get<2>(t));
                if (!fault.empty()) f.add(fault);
            }
            if (p.datatype == kGen2Choice && !p.extra) f.add(where + " is a choice without a list of items");
            if (p.reserved != 0) f.add(where + " wrote its reserved word");
            if ((p.flags & kGen2PatchStore) && !(p.flags & kGen2Private) && p.direction != kGen2Out &&
                !(p.flags & kGen2UiCommunication))
                f.add(where + " is stored in the patch but neither private, an output nor for the GUI");
        }
        if (n >= kMaxDescriptions) f.add("the pin descriptions do not end within " + std::to_string(kMaxDescriptions));
        else if (record && n == 0) f.add("the module describes no pin");
        g2_->discard(record);
        finish(c, "pin-descriptions", f);
    }
}

}  // namespace qnhost::validate::binary_interface
