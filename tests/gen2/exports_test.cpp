// The two exports of every generation-2 library: texts, framework version, instance kinds.
#include <cstring>

#include "gen2_test_support.h"

using namespace gen2test;

namespace {

// Checks what a host sees of each library before it opens an instance: the properties export and
// the export that makes instance records. Each test runs once per row of kLibraries, and the row
// holds the expected texts, version and whether kind 2 yields a record. The fixture loads the
// library anew for each test. Records are prefilled with a byte pattern, so that fields the
// library must leave alone can be told from those it writes.
struct LibraryCase {
    const char* name;
    const char* path;
    const char* module_name;
    const char* id;
    int32_t version;
    bool gui;
};

const LibraryCase kLibraries[] = {
    {"peak_follower", QN_PEAK_FOLLOWER_PATH, "pw:PeakFollow", "pw:PeakFollow", 2230, false},
    {"probe_2230", QN_PROBE_2230_PATH, "probe", "probe-2230", 2230, false},
    {"probe_2230_checked", QN_PROBE_2230_CHECKED_PATH, "probe", "probe-2230", 2230, false},
    {"probe_2240", QN_PROBE_2240_PATH, "probe", "probe-2240", 2240, true},
    {"probe_2240_checked", QN_PROBE_2240_CHECKED_PATH, "probe", "probe-2240", 2240, true},
};

// Found by GoogleTest through the argument's type, so a failure shows the row's name instead of
// its raw bytes.
void PrintTo(const LibraryCase& l, std::ostream* os) {
    *os << l.name;
}

class Exports : public testing::TestWithParam<LibraryCase> {
protected:
    void SetUp() override {
        plugin = loadPlugin(GetParam().path);
        ASSERT_TRUE(plugin);
    }
    std::unique_ptr<qn::host::Gen2Plugin> plugin;
};

// Sets every byte, pointers included, so a field that nobody wrote still holds the pattern
// afterwards.
QNModuleProperties filled(unsigned char byte) {
    QNModuleProperties p;
    std::memset(&p, byte, sizeof p);
    return p;
}

TEST_P(Exports, IndexZeroFillsTextsAndVersionOnly) {
    QNModuleProperties p = filled(0xA5);
    ASSERT_EQ(plugin->getModuleProperties(0, &p), 1);
    EXPECT_STREQ(p.name, GetParam().module_name);
    EXPECT_STREQ(p.id, GetParam().id);
    ASSERT_NE(p.about, nullptr);
    EXPECT_EQ(p.sdk_version, GetParam().version);
    const QNModuleProperties untouched = filled(0xA5);
    // The reserved fields must still hold the 0xA5 pattern, which shows that a successful answer
    // does not clear the record.
    EXPECT_EQ(p.reserved1, untouched.reserved1);
    EXPECT_EQ(p.reserved2, untouched.reserved2);
}

TEST_P(Exports, OtherIndexesAnswerZeroAndWriteOnlyWhatTheVersionWrites) {
    for (int32_t index : {1, -1, 7}) {
        QNModuleProperties p = filled(0x5A);
        EXPECT_EQ(plugin->getModuleProperties(index, &p), 0) << index;
        QNModuleProperties expected = filled(0x5A);
        // A 2230 library leaves its version in the record even for a refused index; a 2240 library
        // must leave the record wholly unchanged.
        if (GetParam().version == 2230) expected.sdk_version = 2230;  // written before the index
        EXPECT_EQ(std::memcmp(&p, &expected, sizeof p), 0) << "index " << index;
    }
}

TEST_P(Exports, KindOneMakesARecordAndCloseEndsIt) {
    // Only the address of handle matters: the record has to hand back the same pointer.
    int handle = 0;
    auto* r = static_cast<QNInstanceRecord*>(plugin->makeModule(0, 1, nullptr, &handle));
    ASSERT_NE(r, nullptr);
    const unsigned char magic[4] = {0x7B, 0x50, 0x4E, 0x51};
    EXPECT_EQ(std::memcmp(&r->magic, magic, 4), 0);
    EXPECT_EQ(r->version, 1);
    EXPECT_EQ(r->host_handle, &handle);
    EXPECT_NE(r->object, nullptr);
    EXPECT_EQ(r->reserved0, 0);
    for (int32_t w : r->reserved) EXPECT_EQ(w, 0);
    EXPECT_NE(r->dispatcher, nullptr);
    EXPECT_NE(r->sub_process, nullptr);
    EXPECT_NE(r->event_handler, nullptr);
    r->sub_process(r->object, 0, 16);  // the routine of a fresh instance does nothing
    // Closing ends the record, so r must not be read after this call and every other expectation
    // comes before it.
    EXPECT_EQ(r->dispatcher(r, MD_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

TEST_P(Exports, KindTwoOnlyWithAGuiObject) {
    int handle = 0;
    auto* g = static_cast<QNGuiInstanceRecord*>(plugin->makeModule(0, 2, nullptr, &handle));
    // For a library without a GUI object, null is the right answer and the test ends here.
    if (!GetParam().gui) {
        EXPECT_EQ(g, nullptr);
        return;
    }
    ASSERT_NE(g, nullptr);
    const unsigned char magic[4] = {0x4D, 0x50, 0x4E, 0x51};
    EXPECT_EQ(std::memcmp(&g->magic, magic, 4), 0);
    EXPECT_EQ(g->version, 1);
    EXPECT_NE(g->dispatcher, nullptr);
    EXPECT_EQ(g->host_handle, &handle);
    EXPECT_NE(g->object, nullptr);
    for (int32_t w : g->reserved) EXPECT_EQ(w, 0);
    EXPECT_EQ(g->dispatcher(g, 1, 0, 0, nullptr, 0.0f), 1);
}

TEST_P(Exports, UnknownKindsAndIndexesMakeNothing) {
    // The first three rows pair the valid index 0 with unknown kinds, the others pair unknown
    // indexes with kinds that exist.
    const struct {
        int32_t index, kind;
    } rows[] = {{0, 0}, {0, 3}, {0, -1}, {1, 1}, {1, 2}, {-1, 1}};
    for (const auto& row : rows) {
        EXPECT_EQ(plugin->makeModule(row.index, row.kind, nullptr, nullptr), nullptr)
            << "index " << row.index << " kind " << row.kind;
    }
}

TEST(Gen2Plugin, LoadFailsWithAMessage) {
    std::string error;
    EXPECT_EQ(qn::host::Gen2Plugin::load("/nonexistent/Module.so", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

// The row's name becomes the end of the test name, as in
// AllLibraries/Exports.KindTwoOnlyWithAGuiObject/probe_2240, so names must be unique and free of
// punctuation.
INSTANTIATE_TEST_SUITE_P(AllLibraries, Exports, testing::ValuesIn(kLibraries),
                         [](const testing::TestParamInfo<LibraryCase>& i) { return i.param.name; });

}  // namespace
