/*
 * Keeps a library's table of plugin create functions and exports the one function through which a
 * host reaches it. Registration files each create function under its unique id; later the host
 * obtains the factory from the export, and createInstance looks the id up and runs the function
 * for the wanted sub-type. Both routes go through getFactory, so whichever comes first builds the
 * factory. The table has no lock, so registration must be over before host threads search it.
 */
#include "mp_sdk_common.h"

#include <cstdarg>
#include <exception>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qnmp {

void checkFailed(const char* source, int line, const char* text) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", source, line, text);
    // abort need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

void checkFailedFormat(const char* source, int line, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 511 characters; vsnprintf still adds the NUL.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    checkFailed(source, line, text);
}

// ---- Factory --------------------------------------------------------------------------

namespace {

// Constant-initialised, so it is already null when another source file's static initialiser
// registers first.
MpFactory* g_factory = nullptr;

// Destroys the factory when the library unloads.
struct FactoryOwner {
    ~FactoryOwner() {
        delete g_factory;
        g_factory = nullptr;
    }
};

}  // namespace

MpFactory* getFactory() {
    if (!g_factory) {
        g_factory = new MpFactory;
        // Reaching this line the first time schedules the owner's destructor, which ties the
        // factory's lifetime to the library.
        static FactoryOwner owner;
    }
    return g_factory;
}

int32_t MpFactory::queryInterface(const MpGuid* iid, void** returnInterface) {
    if (*iid == MP_IID_UNKNOWN || *iid == MP_IID_FACTORY) {
        *returnInterface = static_cast<IMpFactory*>(this);
        addRef();
        return MP_OK;
    }
    *returnInterface = nullptr;
    return MP_UNSUPPORTED;
}

// A fixed number, since FactoryOwner alone ends the factory's life and host references have no say
// in it.
int32_t MpFactory::addRef() {
    return 16;
}

int32_t MpFactory::release() {
    return 1;
}

int32_t MpFactory::createInstance(const char16_t* uniqueId, int32_t subType, IMpUnknown* host,
                                  void** returnInterface) {
    *returnInterface = nullptr;
    auto it = plugins_.find(std::u16string_view(uniqueId));
    if (it == plugins_.end()) return MP_UNSUPPORTED;

    MP_CreateFunc create = nullptr;
    if (subType == MP_SUB_TYPE_AUDIO)
        create = it->second->createAudio;
    else if (subType == MP_SUB_TYPE_GUI)
        create = it->second->createGui;
    else
        return MP_UNSUPPORTED;
    // An id may be registered for one sub-type only; asking for the other ends here.
    if (!create) return MP_UNSUPPORTED;

    IMpUnknown* object = nullptr;
    // An exception must not cross the binary interface into the host, so it becomes a result code.
    try {
        object = create(host);
    } catch (...) {
        return MP_FAIL;
    }
    if (!object) return MP_FAIL;
    *returnInterface = object;
    // The create function returns an object with count 0; this reference is the host's.
    object->addRef();
    return MP_OK;
}

int32_t MpFactory::getSdkInformation(int32_t* returnSdkVersion, int32_t maxChars,
                                     char16_t* returnCompilerInformation) {
    if (returnSdkVersion) *returnSdkVersion = QN_SDK3_REVISION;
    if (maxChars <= 0 || !returnCompilerInformation) return MP_OK;

    char text[64];
    int length =
        std::snprintf(text, sizeof text, kPluginToolchain.format, kPluginToolchain.version);
    if (length < 0) length = 0;
    // snprintf returns the length the full text needed, which can exceed what was stored; at most
    // 63 characters are there to copy.
    if (length >= static_cast<int>(sizeof text)) length = sizeof text - 1;
    // Leaves room for the NUL: with 20 characters and maxChars 8, n is 7 and the NUL lands at
    // index 7.
    int32_t n = length < maxChars - 1 ? length : maxChars - 1;
    for (int32_t i = 0; i < n; ++i)
        returnCompilerInformation[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    returnCompilerInformation[n] = u'\0';
    return MP_OK;
}

MpFactory::~MpFactory() {
    for (auto& entry : plugins_) delete entry.second;
}

PluginRegistration* MpFactory::findOrCreateRegistration(const char16_t* uniqueId) {
    auto it = plugins_.find(uniqueId);
    if (it != plugins_.end()) return it->second;
    auto* record = new PluginRegistration;
    record->uniqueId = uniqueId;
    auto res = plugins_.insert({record->uniqueId, record});
    QN_MP_CHECK_COND("mp_sdk_common", res.second);
    (void)res;
    return record;
}

// Audio and GUI functions of one id share a record, so their registrations may come in either
// order.
int32_t registerPlugin(int32_t subType, const char16_t* uniqueId, MP_CreateFunc create) {
    PluginRegistration* record = getFactory()->findOrCreateRegistration(uniqueId);
    if (subType == MP_SUB_TYPE_AUDIO) {
        record->createAudio = create;
    } else {
        QN_MP_CHECK_COND("mp_sdk_common", subType == MP_SUB_TYPE_GUI);
        // Without checks an unknown sub-type is dropped rather than taken for a GUI.
        if (subType == MP_SUB_TYPE_GUI) record->createGui = create;
    }
    return 0;
}

}  // namespace qnmp

#if defined(_WIN32)
// The library's instance handle. Registration has already run in static initialisation,
// so the entry point has nothing else to do at load or unload.
HINSTANCE g_mp_module_handle = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    g_mp_module_handle = instance;
    return TRUE;
}
#endif

extern "C" MP_EXPORT int32_t MP_STDCALL MP_GetFactory(void** returnInterface) {
    return qnmp::getFactory()->queryInterface(&qnmp::MP_IID_UNKNOWN, returnInterface);
}
