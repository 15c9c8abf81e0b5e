#include "plugin_library.h"

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace qn::host {

namespace {

// A name without a folder is a file here, as every other path a user gives: the loader would
// look it up on the library search path instead (and find a system library of that name).
std::string asPath(const std::string& path) {
#if defined(_WIN32)
    if (path.find_first_of("\\/:") == std::string::npos) return ".\\" + path;
#else
    if (path.find('/') == std::string::npos) return "./" + path;
#endif
    return path;
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::open(const std::string& path, std::string* error) {
#if defined(_WIN32)
    HMODULE handle = LoadLibraryA(asPath(path).c_str());
    if (!handle) {
        if (error) *error = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return nullptr;
    }
#else
    // RTLD_LOCAL keeps two libraries with the same symbol names apart.
    void* handle = dlopen(asPath(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) *error = dlerror();
        return nullptr;
    }
#endif
    return std::unique_ptr<PluginLibrary>(new PluginLibrary(reinterpret_cast<void*>(handle), path));
}

// Gives back this object's hold on the library, so addresses obtained from symbol() must not be
// used afterwards.
PluginLibrary::~PluginLibrary() {
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

void* PluginLibrary::symbol(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
}

}  // namespace qn::host
