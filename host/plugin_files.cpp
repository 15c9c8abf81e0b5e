// Recognising a plug-in file before anything loads it (a folder, a Windows library, another
// architecture), loading it as the generation its exports say, and finding plug-in files.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "any_plugin_parts.h"
#include "plugin_library.h"

namespace qn::host {

namespace {

#if defined(__x86_64__)
constexpr int kNativeElfClass = 2;
constexpr uint16_t kNativeMachine = 62;
const char* const kNativeName = "x86-64";
#elif defined(__i386__)
constexpr int kNativeElfClass = 1;
constexpr uint16_t kNativeMachine = 3;
const char* const kNativeName = "x86 (32-bit)";
#elif defined(__aarch64__)
constexpr int kNativeElfClass = 2;
constexpr uint16_t kNativeMachine = 183;
const char* const kNativeName = "ARM64";
#else
constexpr int kNativeElfClass = 0;
constexpr uint16_t kNativeMachine = 0;
const char* const kNativeName = "this machine";
#endif

std::string machineName(uint16_t machine, int elfClass) {
    switch (machine) {
        case 3: return "x86 (32-bit)";
        case 62: return "x86-64";
        case 40: return "ARM (32-bit)";
        case 183: return "ARM64";
        default: return (elfClass == 1 ? "a 32-bit machine" : "another machine");
    }
}

// False with the reason when the file cannot be a plug-in for this process.
bool recognise(const std::string& path, LoadError* error) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        error->failure = LoadFailure::Unreadable;
        error->message = path + ": no such file; give the path of a plug-in library (qnhost list shows the built ones)";
        return false;
    }
    if (std::filesystem::is_directory(path, ec)) {
        error->failure = LoadFailure::NotAPlugin;
        error->message = path + " is a folder, not a plug-in; qnhost list " + path + " shows the plug-ins in it";
        return false;
    }
    // A FIFO would block the read below; a device is no library either.
    if (!std::filesystem::is_regular_file(path, ec)) {
        error->failure = LoadFailure::NotAPlugin;
        error->message = path + " is not a plug-in (not a regular file); give the path of a built plug-in library";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    unsigned char head[20] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    if (!in && in.gcount() == 0) {
        error->failure = LoadFailure::Unreadable;
        error->message = path + ": cannot be read (" + std::strerror(errno) + ")";
        return false;
    }
    const std::streamsize got = in.gcount();
    if (got >= 2 && head[0] == 'M' && head[1] == 'Z') {
        error->failure = LoadFailure::WrongArchitecture;
        // This host loads ELF libraries only; the DLLs are run where Windows programs run.
        error->message = path + " is a Windows library; Windows builds are loaded by the Windows stage's programs "
                         "(its tests and the scenario table of tools/scenarios, run under Wine by bash scripts/test). "
                         "qnhost runs plug-ins built for this system (" + std::string(kNativeName) +
                         "): use the one the default build makes under build/modules/";
        return false;
    }
    if (got < 20 || std::memcmp(head, "\x7f" "ELF", 4) != 0) {
        error->failure = LoadFailure::NotAPlugin;
        error->message = path + " is not a plug-in (not a shared library); give the path of a built plug-in such as build/modules/waveshaper/MoxWaveshaper.so";
        return false;
    }
    const int elfClass = head[4];
    const uint16_t machine = head[5] == 2 ? uint16_t(head[18] << 8 | head[19]) : uint16_t(head[18] | head[19] << 8);
    if (kNativeMachine != 0 && (elfClass != kNativeElfClass || machine != kNativeMachine)) {
        error->failure = LoadFailure::WrongArchitecture;
        error->message = path + " is built for " + machineName(machine, elfClass) + ", but this qnhost runs on " +
                         kNativeName + "; rebuild the plug-in for this machine (cmake --preset default)";
        return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<AnyPlugin> AnyPlugin::load(const std::string& path, LoadError* error) {
    LoadError local;
    LoadError* e = error ? error : &local;
    *e = LoadError{};
    if (!recognise(path, e)) return nullptr;

    // Held open while the generation's own loader opens it again, so it loads only once.
    std::string why;
    auto library = PluginLibrary::open(path, &why);
    if (!library) {
        e->failure = LoadFailure::NotAPlugin;
        e->message = path + " does not load as a plug-in: " + why;
        return nullptr;
    }
    const bool gen3 = library->symbol("MP_GetFactory") != nullptr;
    const bool gen2 = library->symbol("getModuleProperties") != nullptr && library->symbol("makeModule") != nullptr;
    if (gen3) return detail::loadGen3(path, e);
    if (gen2) return detail::loadGen2(path, e);
    e->failure = LoadFailure::NotAPlugin;
    e->message = path + " is a shared library but not a plug-in: it exports neither MP_GetFactory "
                        "(generation 3) nor getModuleProperties and makeModule (generation 2)";
    return nullptr;
}

std::vector<std::string> findPluginFiles(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    namespace fs = std::filesystem;
    if (fs::is_regular_file(folder, ec)) return {folder};
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string ext = detail::lower(it->path().extension().string());
        if (ext == ".so" || ext == ".qnm" || ext == ".dll") out.push_back(it->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace qn::host
