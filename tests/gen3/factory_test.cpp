// Entry point, factory and interface rules, seen through the built libraries.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures.h"

using namespace qnmp;
using qn::host::Gen3Plugin;

namespace {

// Loads each built library and checks its binary contract from the caller's side: interface ids,
// reference counts, result codes and the SDK text. Most checks run over tables, whose rows give
// the arguments together with the expected result. Out pointers are set to kSentinel before a
// call, so a failing call passes only if it really writes null. Objects handed out are released
// within the same test, and several tests use the count that release or refCount returns to show
// that nothing leaked.
void* const kSentinel = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234));

// Works on its own copy of the id and counts bytes in memory order, so index must be 0 to 15.
// Bytes 4 and 5 are the second field, which puts index 6 in the third. The cast wraps modulo 256,
// so a delta of -1 is fine even on a zero byte.
MpGuid withByte(MpGuid id, int index, int delta) {
    auto* bytes = reinterpret_cast<unsigned char*>(&id);
    bytes[index] = static_cast<unsigned char>(bytes[index] + delta);
    return id;
}

// A near miss for MP_IID_UNKNOWN: the same byte values with C0 one place further on. A library
// that answers to the ordinary COM id fails on this row.
const MpGuid kComBase = {
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The two flags decide the result code, the pointer that comes back and, for an instance, whether
// the reference count goes up.
struct IdCase {
    const char* name;
    MpGuid id;
    bool onFactory;
    bool onInstance;
};

// The altered ids differ from a real one in a single byte at the start, middle or end, so a
// comparison that covers only part of the sixteen bytes is caught.
const IdCase kIdCases[] = {
    {"IMpUnknown", MP_IID_UNKNOWN, true, true},
    {"IMpFactory", MP_IID_FACTORY, true, false},
    {"IMpPlugin", MP_IID_PLUGIN, false, true},
    {"IMpHost", MP_IID_HOST, false, false},
    {"COM base id", kComBase, false, false},
    {"IMpUnknown last byte", withByte(MP_IID_UNKNOWN, 15, 1), false, false},
    {"IMpFactory last byte", withByte(MP_IID_FACTORY, 15, 1), false, false},
    {"IMpPlugin last byte", withByte(MP_IID_PLUGIN, 15, -1), false, false},
    {"IMpFactory first field", withByte(MP_IID_FACTORY, 0, 1), false, false},
    {"IMpPlugin third field", withByte(MP_IID_PLUGIN, 6, 1), false, false},
};

// The sixteen bytes an id in its usual text form has in memory: the three numeric fields
// little-endian, then the eight bytes as written.
std::vector<unsigned char> idBytes(const std::string& text) {
    auto hex = [&](size_t at) {
        return static_cast<unsigned char>(std::stoul(text.substr(at, 2), nullptr, 16));
    };
    std::vector<unsigned char> bytes;
    // Offsets count the opening brace as 0 and skip the dashes. In {9A7904B7-... the pairs at 7,
    // 5, 3 and 1 are B7, 04, 79 and 9A, which is the first field with its low byte first. From
    // offset 20 on the pairs are taken in written order.
    for (size_t at : {7, 5, 3, 1, 12, 10, 17, 15, 20, 22, 25, 27, 29, 31, 33, 35})
        bytes.push_back(hex(at));
    return bytes;
}

TEST(Gen3Interface, IdsHaveTheirPublishedBytes) {
    const struct {
        const char* text;
        MpGuid id;
    } cases[] = {
        {"{00000000-0000-C000-0000-000000000046}", MP_IID_UNKNOWN},
        {"{9A7904B7-7F7F-4D61-B558-C1A6695BB638}", MP_IID_FACTORY},
        {"{2B0DFC7E-A539-49CD-B72D-32FF9DF0D9E4}", MP_IID_PLUGIN},
        {"{4F1B532F-3C46-4927-A498-614867425BE7}", MP_IID_HOST},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&c.id);
        // Comparing vectors also compares lengths, so an MpGuid that is not exactly sixteen bytes
        // fails too.
        EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + sizeof c.id), idBytes(c.text));
    }
    // Bytes 6 and 7 of IMpUnknown are 00 C0; the COM base id has its C0 at byte 8.
    const auto* unknown = reinterpret_cast<const unsigned char*>(&MP_IID_UNKNOWN);
    EXPECT_EQ(unknown[6], 0x00);
    EXPECT_EQ(unknown[7], 0xC0);
    EXPECT_EQ(unknown[8], 0x00);
    EXPECT_FALSE(MP_IID_UNKNOWN == kComBase);
}

TEST(Gen3Interface, QueryInterfaceOnFactoryAndInstance) {
    auto plugin = gen3test::loadPlugin(QN_WAVESHAPER_PATH);
    ASSERT_TRUE(plugin);
    auto instance = plugin->createInstance(u"My MOX Waveshaper", 32);
    ASSERT_TRUE(instance);
    IMpUnknown* object = instance->unknown();
    for (const IdCase& c : kIdCases) {
        SCOPED_TRACE(c.name);
        void* out = kSentinel;
        EXPECT_EQ(plugin->factory()->queryInterface(&c.id, &out),
                  c.onFactory ? MP_OK : MP_UNSUPPORTED);
        // Both accepted ids must give the factory's own address, not a separate object for each
        // interface.
        EXPECT_EQ(out, c.onFactory ? static_cast<void*>(plugin->factory()) : nullptr);

        // addRef returns the new count, so one less is the count before the call. The release that
        // follows restores it.
        const int32_t before = object->addRef() - 1;
        object->release();
        out = kSentinel;
        EXPECT_EQ(object->queryInterface(&c.id, &out), c.onInstance ? MP_OK : MP_UNSUPPORTED);
        EXPECT_EQ(out, c.onInstance ? static_cast<void*>(instance->plugin()) : nullptr);
        // A successful query adds a reference, a failed one does not.
        EXPECT_EQ(object->addRef() - 1, before + (c.onInstance ? 1 : 0));
        object->release();
        // Gives back the reference the successful query added. Without it the count would grow
        // with each accepted row and the instance would outlive the test.
        if (c.onInstance) object->release();
    }
}

TEST(Gen3Interface, ReferenceCounts) {
    auto plugin = gen3test::loadPlugin(QN_WAVESHAPER_PATH);
    ASSERT_TRUE(plugin);
    // The factory is not counted and never goes away.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(plugin->factory()->addRef(), 16);
        EXPECT_EQ(plugin->factory()->release(), 1);
        EXPECT_EQ(plugin->factory()->release(), 1);
    }
    void* first = nullptr;
    void* second = nullptr;
    EXPECT_EQ(plugin->getFactory(&first), MP_OK);
    EXPECT_EQ(plugin->getFactory(&second), MP_OK);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, second);

    // createInstance hands out one reference; the IMpPlugin query adds one; the
    // instance holds the host until the last release.
    auto* host = qn::host::Gen3HostObject::create(32, 48000.0f);
    void* object = nullptr;
    ASSERT_EQ(
        plugin->factory()->createInstance(u"My MOX Waveshaper", MP_SUB_TYPE_AUDIO, host, &object),
        MP_OK);
    auto* unknown = static_cast<IMpUnknown*>(object);
    EXPECT_EQ(host->refCount(), 2);
    EXPECT_EQ(unknown->addRef(), 2);
    EXPECT_EQ(unknown->release(), 1);
    void* pluginFace = nullptr;
    ASSERT_EQ(unknown->queryInterface(&MP_IID_PLUGIN, &pluginFace), MP_OK);
    EXPECT_EQ(static_cast<IMpPlugin*>(pluginFace)->release(), 1);
    EXPECT_EQ(host->refCount(), 2);
    EXPECT_EQ(unknown->release(), 0);
    EXPECT_EQ(host->refCount(), 1);
    EXPECT_EQ(host->release(), 0);
}

struct CreateCase {
    const char* name;
    const char16_t* id;
    int32_t subType;
    int32_t expected;
};

TEST(Gen3Factory, CreateInstanceResults) {
    auto plugin = gen3test::loadPlugin(QN_PROBE_30000_PATH);
    ASSERT_TRUE(plugin);
    const CreateCase cases[] = {
        {"registered", u"Probe", MP_SUB_TYPE_AUDIO, MP_OK},
        {"unknown id", u"Nothing here", MP_SUB_TYPE_AUDIO, MP_UNSUPPORTED},
        {"empty id", u"", MP_SUB_TYPE_AUDIO, MP_UNSUPPORTED},
        {"other letter case", u"probe", MP_SUB_TYPE_AUDIO, MP_UNSUPPORTED},
        {"trailing space", u"Probe ", MP_SUB_TYPE_AUDIO, MP_UNSUPPORTED},
        {"no GUI registered", u"Probe", MP_SUB_TYPE_GUI, MP_UNSUPPORTED},
        {"sub-type 2", u"Probe", 2, MP_UNSUPPORTED},
        {"sub-type -1", u"Probe", -1, MP_UNSUPPORTED},
        {"create function throws", u"Probe Throws", MP_SUB_TYPE_AUDIO, MP_FAIL},
        {"usable after a throw", u"Probe", MP_SUB_TYPE_AUDIO, MP_OK},
    };
    auto* host = qn::host::Gen3HostObject::create(32, 44100.0f);
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        void* out = kSentinel;
        EXPECT_EQ(plugin->factory()->createInstance(c.id, c.subType, host, &out), c.expected);
        if (c.expected == MP_OK) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(static_cast<IMpUnknown*>(out)->release(), 0);
        } else {
            EXPECT_EQ(out, nullptr);
        }
    }
    EXPECT_EQ(host->refCount(), 1);  // every instance made gave its reference back
    host->release();
}

TEST(Gen3Factory, WaveshaperRegistersOnlyItsDspObject) {
    auto plugin = gen3test::loadPlugin(QN_WAVESHAPER_PATH);
    ASSERT_TRUE(plugin);
    // Starts as a failure so that the MP_OK checked below has to come from the call.
    int32_t result = MP_FAIL;
    EXPECT_TRUE(plugin->createInstance(u"My MOX Waveshaper", 32, 44100.0f, &result));
    EXPECT_EQ(result, MP_OK);
    EXPECT_FALSE(
        plugin->createInstance(u"My MOX Waveshaper", 32, 44100.0f, &result, MP_SUB_TYPE_GUI));
    EXPECT_EQ(result, MP_UNSUPPORTED);
    EXPECT_FALSE(plugin->createInstance(u"my mox waveshaper", 32, 44100.0f, &result));
    EXPECT_EQ(result, MP_UNSUPPORTED);
}

// Each sub-type has its own create function; a registration under an unknown sub-type
// is dropped (builds with checks stop while loading, see death_test.cpp).
TEST(Gen3Factory, CreateFunctionsPerSubType) {
    auto plugin = gen3test::loadPlugin(QN_REGISTRATIONS_PATH);
    ASSERT_TRUE(plugin);
    const CreateCase cases[] = {
        {"GUI only, audio", u"Gui Only", MP_SUB_TYPE_AUDIO, MP_UNSUPPORTED},
        {"GUI only, GUI", u"Gui Only", MP_SUB_TYPE_GUI, MP_OK},
        {"both, audio", u"Both", MP_SUB_TYPE_AUDIO, MP_OK},
        {"both, GUI", u"Both", MP_SUB_TYPE_GUI, MP_OK},
        {"unknown sub-type, audio", u"Sub-type 5", MP_SUB_TYPE_AUDIO, MP_UNSUPPORTED},
        {"unknown sub-type, GUI", u"Sub-type 5", MP_SUB_TYPE_GUI, MP_UNSUPPORTED},
        {"unknown sub-type, itself", u"Sub-type 5", 5, MP_UNSUPPORTED},
    };
    auto* host = qn::host::Gen3HostObject::create(32, 44100.0f);
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        void* out = kSentinel;
        EXPECT_EQ(plugin->factory()->createInstance(c.id, c.subType, host, &out), c.expected);
        EXPECT_EQ(out == nullptr, c.expected != MP_OK);
        if (out) static_cast<IMpUnknown*>(out)->release();
    }
    host->release();
}

// Copies each char into one UTF-16 unit, which is right only for ASCII text such as gccText
// returns.
std::u16string widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Built from the compiler of this test, for example 1302 for GCC 13.2, so it matches only while
// the probe libraries are built with the same compiler version.
std::string gccText() {
    char text[32];
    std::snprintf(text, sizeof text, "GCC Compiler V%d", __GNUC__ * 100 + __GNUC_MINOR__);
    return text;
}

struct SdkCase {
    const char* path;
    int32_t maxChars;
    int32_t revision;
    std::u16string text;
};

TEST(Gen3Factory, SdkInformation) {
    // maxChars includes the terminator. "MS Compiler V1500" has 17 characters, so 18 holds all of
    // it, 17 loses the last digit, 5 leaves "MS C" and 1 leaves only the terminator.
    const SdkCase cases[] = {
        {QN_WAVESHAPER_PATH, 64, 30000, u"MS Compiler V1500"},
        {QN_WAVESHAPER_PATH, 5, 30000, u"MS C"},
        {QN_WAVESHAPER_PATH, 1, 30000, u""},
        {QN_WAVESHAPER_PATH, 18, 30000, u"MS Compiler V1500"},
        {QN_WAVESHAPER_PATH, 17, 30000, u"MS Compiler V150"},
        {QN_PROBE_30000_PATH, 5, 30000, u"GCC "},
        {QN_PROBE_30000_PATH, 64, 30000, widen(gccText())},
        {QN_PROBE_30200_PATH, 64, 30200, widen(gccText())},
        {QN_PROBE_CHECKED_PATH, 5, 30000, u"GCC "},
    };
    for (const SdkCase& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " maxChars " + std::to_string(c.maxChars));
        auto plugin = gen3test::loadPlugin(c.path);
        ASSERT_TRUE(plugin);
        // Nothing may land beyond maxChars.
        std::u16string buffer(80, u'#');
        int32_t revision = 0;
        EXPECT_EQ(plugin->factory()->getSdkInformation(&revision, c.maxChars, &buffer[0]), MP_OK);
        EXPECT_EQ(revision, c.revision);
        EXPECT_EQ(std::u16string(buffer.c_str()), c.text);
        // The search starts at index maxChars, the first unit the call must not touch. With 80
        // units and a largest maxChars of 64, at least 16 marker units are watched.
        EXPECT_EQ(buffer.find_first_not_of(u'#', c.maxChars), std::u16string::npos);
    }
}

TEST(Gen3Factory, SdkInformationWithoutRoomWritesOnlyTheRevision) {
    auto plugin = gen3test::loadPlugin(QN_WAVESHAPER_PATH);
    ASSERT_TRUE(plugin);
    // With zero or less there is no room even for a terminator, so all eight markers must survive
    // while the call still succeeds.
    for (int32_t maxChars : {0, -1, -100}) {
        std::u16string buffer(8, u'#');
        int32_t revision = 0;
        EXPECT_EQ(plugin->factory()->getSdkInformation(&revision, maxChars, &buffer[0]), MP_OK);
        EXPECT_EQ(revision, 30000);
        EXPECT_EQ(buffer, u"########") << "maxChars " << maxChars;
    }
}

}  // namespace
