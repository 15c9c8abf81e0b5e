// qnhost list [DIR...]: every plug-in under the folders, one line each.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "console.h"
#include "session.h"

namespace qnhost::cli {

void addListCommand(CLI::App& app) {
    struct Args {
        std::vector<std::string> folders;
        bool json = false;
    };
    auto args = std::make_shared<Args>();
    CLI::App* cmd = app.add_subcommand("list", "List every plug-in found under the folders");
    cmd->add_option("DIR", args->folders, "Folders to search, recursively (default: the modules installed with qnhost, else this build's)");
    cmd->add_flag("--json", args->json, "One JSON array, for scripts");
    cmd->footer("\nExample:\n  qnhost list build/modules\n\nColumns: file, generation, unique id (generation 2: "
                "module id and [index]), name, framework revision (generation 3) or version (generation 2).");
    cmd->callback([args] {
        std::vector<std::string> folders = args->folders;
        if (folders.empty()) folders.push_back(defaultModulesFolder());
        std::vector<std::shared_ptr<AnyPlugin>> found;
        for (const std::string& folder : folders) {
            std::error_code ec;
            if (!std::filesystem::exists(folder, ec))
                throw session::Error(session::Status::Unreadable,
                                     "no folder " + folder + " to list; give a folder that holds plug-ins");
            for (const std::string& path : findPluginFiles(folder)) {
                LoadError error;
                auto plugin = AnyPlugin::load(path, &error);
                if (plugin) found.push_back(plugin);
                else detail("skipped " + error.message);
            }
        }
        if (args->json) {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& p : found) {
                const PluginDescription& d = p->description();
                out.push_back({{"path", d.path}, {"generation", d.generation}, {"id", d.id},
                               {"index", d.index}, {"name", d.name}, {"revision", d.revision}});
            }
            std::cout << out.dump(2) << "\n";
            return;
        }
        size_t wFile = 4, wId = 2, wName = 4;
        auto idOf = [](const PluginDescription& d) {
            return shown(d.generation == 2 ? d.id + " [" + std::to_string(d.index) + "]" : d.id);
        };
        for (const auto& p : found) {
            wFile = std::max(wFile, shown(p->description().path).size());
            wId = std::max(wId, idOf(p->description()).size());
            wName = std::max(wName, shown(p->description().name).size());
        }
        std::printf("%-*s  GEN  %-*s  %-*s  REVISION\n", int(wFile), "FILE", int(wId), "ID", int(wName), "NAME");
        for (const auto& p : found) {
            const PluginDescription& d = p->description();
            std::printf("%-*s  %-3d  %-*s  %-*s  %d\n", int(wFile), shown(d.path).c_str(), d.generation, int(wId),
                        idOf(d).c_str(), int(wName), shown(d.name).c_str(), d.revision);
        }
        if (found.empty()) note("no plug-ins found");
    });
}

}  // namespace qnhost::cli
