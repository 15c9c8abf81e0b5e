#pragma once
// A plug-in library loaded into this process. Owned by one host object; unloading
// happens when it is destroyed, so every instance made from it must be gone by then.

#include <memory>
#include <string>

namespace qn::host {

class PluginLibrary {
public:
    // Loads the file at path; a bare name is a file in the current folder, never one found on
    // the library search path. On failure returns null and, when error is given, stores the
    // loader's message there.
    static std::unique_ptr<PluginLibrary> open(const std::string& path,
                                               std::string* error = nullptr);

    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    // Address of an exported symbol, or null when the library does not export it.
    void* symbol(const char* name) const;

    template <typename Fn>
    Fn function(const char* name) const {
        return reinterpret_cast<Fn>(symbol(name));
    }

    const std::string& path() const { return path_; }

private:
    PluginLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

    void* handle_;
    std::string path_;
};

}  // namespace qn::host
