#include "interface_probe.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <sstream>

#include "QNModule_base.h"
#include "gen2_host.h"
#include "gen3_host.h"

namespace qn::host::probe {

using namespace qnmp;

// The header copies these so that callers need no framework header; they must not drift.
static_assert(kOk == MP_OK && kFail == MP_FAIL && kUnsupported == MP_UNSUPPORTED, "generation-3 result codes");
static_assert(kSubTypeAudio == MP_SUB_TYPE_AUDIO && kSubTypeGui == MP_SUB_TYPE_GUI, "generation-3 sub-types");
static_assert(int32_t(Gen2Op::Open) == MD_OPEN && int32_t(Gen2Op::Close) == MD_CLOSE &&
                  int32_t(Gen2Op::SampleRate) == MD_SAMPLE_RATE && int32_t(Gen2Op::BlockSize) == MD_BLOCK_SIZE &&
                  int32_t(Gen2Op::PinProperties) == MD_GET_PIN_PROPERTIES && int32_t(Gen2Op::Reset) == MD_RESET &&
                  int32_t(Gen2Op::DebugInfo) == MD_DEBUG_INFO,
              "generation-2 dispatcher opcodes");
static_assert(kGen2PatchStore == IO_PATCH_STORE && kGen2Private == IO_PRIVATE &&
                  kGen2UiCommunication == IO_UI_COMMUNICATION,
              "generation-2 pin flags");
static_assert(kGen2In == DR_IN && kGen2Out == DR_OUT && kGen2Control == DR_CONTROL, "generation-2 directions");
static_assert(kGen2Choice == DT_CHOICE, "generation-2 choice datatype");
static_assert(kGen2MagicDsp == QN_MAGIC_DSP && kGen2MagicGui == QN_MAGIC_GUI, "generation-2 record tags");

namespace {

// Copies the id as it lies in memory, with no reordering of its numeric fields, so two ids compare
// equal exactly when their 16 bytes do. guidOf is the exact inverse.
InterfaceId bytesOf(const MpGuid& g) {
    InterfaceId id{};
    static_assert(sizeof(MpGuid) == 16, "16-byte ids");
    std::memcpy(id.data(), &g, id.size());
    return id;
}

MpGuid guidOf(const InterfaceId& id) {
    MpGuid g;
    std::memcpy(&g, id.data(), sizeof g);
    return g;
}

// A cast from void* adjusts nothing, so object must be the very pointer the plug-in returned for
// one of its interfaces, not the address of some other base or member of the same object.
IMpUnknown* face(void* object) {
    return static_cast<IMpUnknown*>(object);
}

// Where probe records start: a value no plug-in writes by chance.
constexpr unsigned char kPattern = 0xA5;

// Answers 0 to whatever opcode the module sends, so a module made with it gets no sample rate,
// buffer or clock from its host.
intptr_t QN_CDECL silentHost(QNInstanceRecord*, int32_t, int32_t, int32_t, void*, float) {
    return 0;
}

}  // namespace

// Known::Host has no case of its own and is answered by the default branch, so a value added to
// Known would come out as the host id until it gets a case here.
InterfaceId interfaceId(Known which) {
    switch (which) {
        case Known::Unknown:
            return bytesOf(MP_IID_UNKNOWN);
        case Known::Factory:
            return bytesOf(MP_IID_FACTORY);
        case Known::Plugin:
            return bytesOf(MP_IID_PLUGIN);
        default:
            return bytesOf(MP_IID_HOST);
    }
}

// The first three fields are zero, so their byte order does not matter. The last eight bytes lie
// in the order they are written: C0 00, then 00 00 00 00 00 46.
InterfaceId comBaseId() {
    return InterfaceId{0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
}

// ---- Generation 3 -------------------------------------------------------------------------

namespace {

// The probe's host object: answers as ours does, notes every id it is asked for, and is
// owned by the probe (a release to 0 does not delete it, so a plug-in that releases too
// often is seen in the count rather than crashing the probe).
class ProbeHost final : public IMpHost {
public:
    int32_t MP_STDCALL queryInterface(const MpGuid* iid, void** returnInterface) override {
        // Noted before the comparison, so ids that are refused appear in the list as well as those
        // that are granted.
        queries.push_back(bytesOf(*iid));
        if (*iid == MP_IID_UNKNOWN || *iid == MP_IID_HOST) {
            *returnInterface = static_cast<IMpHost*>(this);
            // A pointer handed out counts as one reference, which the plug-in has to give back
            // with release.
            ++references;
            return MP_OK;
        }
        *returnInterface = nullptr;
        // The result pointer was set to null first, so a plug-in that ignores this code does not
        // go on with a stale pointer.
        return MP_UNSUPPORTED;
    }
    // The count starts at 0, not 1, because the probe's own hold is not counted. It is therefore
    // the plug-in's balance alone: a query and one release give 0, and one release more gives -1.
    int32_t MP_STDCALL addRef() override { return ++references; }
    int32_t MP_STDCALL release() override { return --references; }
    int32_t MP_STDCALL setPin(int32_t, int32_t, int32_t, const void*) override { return MP_OK; }
    int32_t MP_STDCALL setPinStreaming(int32_t, int32_t, int32_t) override { return MP_OK; }
    int32_t MP_STDCALL sleep() override { return MP_OK; }
    int32_t MP_STDCALL reserved() override { return MP_UNSUPPORTED; }
    // Block size and rate are fixed at 64 samples and 48000, the same figures RawRun starts with.
    // They do not follow any setting of the caller.
    int32_t MP_STDCALL getBlockSize(int32_t* returnBlockSize) override {
        *returnBlockSize = 64;
        return MP_OK;
    }
    int32_t MP_STDCALL getSampleRate(float* returnSampleRate) override {
        *returnSampleRate = 48000.0f;
        return MP_OK;
    }

    int32_t references = 0;  // held by the plug-in
    std::vector<InterfaceId> queries;
};

}  // namespace

struct Gen3Probe::State {
    std::shared_ptr<Gen3Plugin> plugin;
    ProbeHost host;
};

std::unique_ptr<Gen3Probe> Gen3Probe::load(const std::string& path, std::string* error) {
    auto plugin = Gen3Plugin::load(path, error);
    if (!plugin) return nullptr;
    // The constructor is private, so std::make_unique cannot be used here; State has no such
    // limit.
    std::unique_ptr<Gen3Probe> p(new Gen3Probe);
    p->s_ = std::make_unique<State>();
    p->s_->plugin = std::move(plugin);
    return p;
}

// Defined here and not in the header because destroying the unique_ptr needs the complete State,
// which only this source file has.
Gen3Probe::~Gen3Probe() = default;

void* Gen3Probe::factory() const {
    return s_->plugin->factory();
}

int32_t Gen3Probe::getFactory(void** out) const {
    return s_->plugin->getFactory(out);
}

int32_t Gen3Probe::query(void* object, const InterfaceId& iid, void** out) const {
    // The id passed on is a local copy that is gone once the call returns.
    const MpGuid g = guidOf(iid);
    return face(object)->queryInterface(&g, out);
}

int32_t Gen3Probe::addRef(void* object) const {
    return face(object)->addRef();
}

int32_t Gen3Probe::release(void* object) const {
    return face(object)->release();
}

int32_t Gen3Probe::create(const std::u16string& uniqueId, int32_t subType, void** out) const {
    // The host object sits inside the heap-allocated State, so its address stays the same for the
    // life of the probe. An instance that keeps it has to be released before the probe is
    // destroyed.
    return s_->plugin->factory()->createInstance(uniqueId.c_str(), subType, &s_->host, out);
}

int32_t Gen3Probe::hostReferences() const {
    return s_->host.references;
}

const std::vector<InterfaceId>& Gen3Probe::hostQueries() const {
    return s_->host.queries;
}

void Gen3Probe::clearHostQueries() {
    s_->host.queries.clear();
}

int32_t Gen3Probe::sdkInformation(int32_t* revision, int32_t maxChars, std::vector<char16_t>* buffer) const {
    // A negative maxChars makes a buffer of 8 characters but still reaches the plug-in unchanged.
    // With maxChars 32 the buffer has 40 characters, and a change in elements 32 to 39 shows a
    // write past the limit.
    buffer->assign(size_t(std::max(maxChars, 0)) + 8, kTextPattern);
    return s_->plugin->factory()->getSdkInformation(revision, maxChars, buffer->data());
}

int32_t Gen3Probe::open(void* plugin) const {
    return static_cast<IMpPlugin*>(plugin)->open();
}

int32_t Gen3Probe::setBuffer(void* plugin, int32_t pinId, float* buffer) const {
    return static_cast<IMpPlugin*>(plugin)->setBuffer(pinId, buffer);
}

int32_t Gen3Probe::receiveMessage(void* plugin, int32_t id, int32_t size, void* data) const {
    return static_cast<IMpPlugin*>(plugin)->receiveMessage(id, size, data);
}

// ---- Generation 2 -------------------------------------------------------------------------

struct Gen2Probe::State {
    std::unique_ptr<Gen2Plugin> plugin;
    const void* base = nullptr;  // load address of the library's image
};

namespace {
// The loaded image an address lies in, or null for memory outside every image (heap, stack).
const void* imageOf(const void* address) {
    if (address == nullptr) return nullptr;
#if defined(_WIN32)
    HMODULE module = nullptr;
    // The address may be anywhere inside the image, not just at an exported function. The
    // unchanged-refcount flag matters: without it each lookup would add a reference and keep the
    // library loaded after its probe is gone.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return nullptr;
    // A module handle is the image's load address, so it compares like the dladdr base used on the
    // other platforms.
    return module;
#else
    Dl_info info;
    if (dladdr(address, &info) == 0) return nullptr;
    return info.dli_fbase;
#endif
}

// Copies size bytes from address into out; the number copied, 0 where nothing can be read.
size_t copyOut(uintptr_t address, char* out, size_t size) {
#if defined(_WIN32)
    SIZE_T n = 0;
    // Reading the own process through this call makes a bad address return failure where a plain
    // memcpy would fault.
    if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<LPCVOID>(address), out, size, &n)) return 0;
    return size_t(n);
#else
    iovec local{out, size};
    iovec remote{reinterpret_cast<void*>(address), size};
    // The kernel does the copying, so an unmapped address gives -1 and no signal; that is turned
    // into 0 below.
    const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    return n > 0 ? size_t(n) : 0;
#endif
}
}  // namespace

std::unique_ptr<Gen2Probe> Gen2Probe::load(const std::string& path, std::string* error) {
    auto plugin = Gen2Plugin::load(path, error);
    if (!plugin) return nullptr;
    std::unique_ptr<Gen2Probe> p(new Gen2Probe);
    p->s_ = std::make_unique<State>();
    // Has to come before the move on the next line, which leaves plugin empty. Any address in the
    // library would do; makeModule is one that lies in it.
    p->s_->base = imageOf(plugin->library().symbol("makeModule"));
    p->s_->plugin = std::move(plugin);
    return p;
}

Gen2Probe::~Gen2Probe() = default;

Gen2Properties Gen2Probe::properties(int32_t index) const {
    QNModuleProperties p;
    // Each byte is filled, so an untouched 32-bit field reads 0xA5A5A5A5 and an untouched pointer
    // is made of the same bytes. Such a pointer leads nowhere: look at untouched before following
    // name, id or about.
    std::memset(&p, kPattern, sizeof p);
    // The copy is taken before the call and serves as the reference for the comparison. A plug-in
    // that wrote exactly the pattern value would count as not having written.
    QNModuleProperties pattern = p;
    Gen2Properties out;
    out.result = s_->plugin->getModuleProperties(index, &p);
    out.name = p.name;
    out.id = p.id;
    out.about = p.about;
    out.reserved1 = p.reserved1;
    out.reserved2 = p.reserved2;
    out.sdkVersion = p.sdk_version;
    out.untouched = {p.name == pattern.name, p.id == pattern.id, p.about == pattern.about,
                     p.reserved1 == pattern.reserved1, p.reserved2 == pattern.reserved2,
                     p.sdk_version == pattern.sdk_version};
    return out;
}

void* Gen2Probe::make(int32_t index, int32_t kind, bool withCallback, void* hostHandle) const {
    return s_->plugin->makeModule(index, kind, withCallback ? &silentHost : nullptr, hostHandle);
}

// The tag is copied out first and decides which record type the pointer is cast to. After a close
// the record belongs to nobody, so the caller must not use it again.
intptr_t Gen2Probe::discard(void* record) const {
    if (record == nullptr) return 0;
    int32_t magic = 0;
    std::memcpy(&magic, record, sizeof magic);
    if (magic == QN_MAGIC_DSP) {
        auto* r = static_cast<QNInstanceRecord*>(record);
        return r->dispatcher ? r->dispatcher(r, MD_CLOSE, 0, 0, nullptr, 0.0f) : 0;
    }
    if (magic == QN_MAGIC_GUI) {
        auto* r = static_cast<QNGuiInstanceRecord*>(record);
        // The two record types have separate dispatchers and opcodes, so the close is given as a
        // plain number here and not as MD_CLOSE.
        return r->dispatcher ? r->dispatcher(r, 1, 0, 0, nullptr, 0.0f) : 0;
    }
    return 0;
}

// The tag is copied but not checked, so the caller must already know that this is a DSP record.
// Function pointers are reduced to whether they are set.
Gen2Record Gen2Probe::dspRecord(const void* record) {
    const auto* r = static_cast<const QNInstanceRecord*>(record);
    Gen2Record out;
    out.magic = r->magic;
    out.version = r->version;
    out.hostHandle = r->host_handle;
    out.object = r->object;
    out.dispatcher = r->dispatcher != nullptr;
    out.subProcess = r->sub_process != nullptr;
    out.eventHandler = r->event_handler != nullptr;
    // The single word goes in ahead of the array, so index 0 of the result is reserved0 and index
    // 1 is reserved[0].
    out.reserved.push_back(r->reserved0);
    out.reserved.insert(out.reserved.end(), std::begin(r->reserved), std::end(r->reserved));
    return out;
}

Gen2Record Gen2Probe::guiRecord(const void* record) {
    const auto* r = static_cast<const QNGuiInstanceRecord*>(record);
    Gen2Record out;
    out.magic = r->magic;
    out.version = r->version;
    out.hostHandle = r->host_handle;
    out.object = r->object;
    out.dispatcher = r->dispatcher != nullptr;
    out.reserved.assign(std::begin(r->reserved), std::end(r->reserved));
    return out;
}

intptr_t Gen2Probe::dispatch(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    auto* r = static_cast<QNInstanceRecord*>(record);
    // Unlike discard, this checks neither the record nor its dispatcher for null; the caller must
    // know that both are set.
    return r->dispatcher(r, opcode, index, value, ptr, opt);
}

Gen2Description Gen2Probe::describe(void* record, int32_t index) {
    QNPinProperties p;
    // Zero and not the pattern used in properties: a field the plug-in leaves alone reads as 0 or
    // null, which cannot be told from one it set to that. The texts are still the plug-in's own
    // pointers; only the record is copied.
    std::memset(&p, 0, sizeof p);
    Gen2Description d;
    d.result = dispatch(record, MD_GET_PIN_PROPERTIES, index, 0, &p);
    d.variable = p.variable_address;
    d.direction = p.direction;
    d.datatype = p.datatype;
    d.name = p.name;
    d.defaultValue = p.default_value;
    d.extra = p.datatype_extra;
    d.flags = p.flags;
    d.reserved = p.reserved;
    return d;
}

Gen2DebugInfo Gen2Probe::debugInfo(void* record) {
    Gen2DebugInfo d;
    d.address = dispatch(record, MD_DEBUG_INFO);
    // With no debug record the other fields keep their defaults. Any other answer is taken as the
    // address of a QNDebugInfo and read directly, so it has to be readable.
    if (d.address == 0) return d;
    QNDebugInfo info;
    std::memcpy(&info, reinterpret_cast<const void*>(d.address), sizeof info);
    d.version = info.version;
    d.routineSize = info.routine_size;
    d.routineAddress = info.routine_address;
    d.reserved = info.reserved;
    return d;
}

bool Gen2Probe::inLibrary(const void* address) const {
    // The null check is needed because imageOf gives null for heap and stack addresses too;
    // without it they would match a library whose base was not found.
    return s_->base != nullptr && imageOf(address) == s_->base;
}

// ---- Texts --------------------------------------------------------------------------------

TextState readText(const void* address, size_t limit, std::string* out) {
    if (address == nullptr) return TextState::Null;
    constexpr size_t page = 4096;  // divides every page size, so no read crosses a page
    std::string text;
    auto at = reinterpret_cast<uintptr_t>(address);
    while (text.size() < limit) {
        // Within one page per read, so that a readable start is not lost to a bad end.
        const size_t chunk = std::min(limit - text.size(), page - at % page);
        // Example: a text starting 256 bytes before a page boundary with limit 10000 is read in
        // chunks of 256, 4096, 4096 and 1552 bytes, unless a NUL ends it sooner.
        std::vector<char> bytes(chunk);
        const size_t n = copyOut(at, bytes.data(), chunk);
        // Reported even when earlier chunks were read, and out is then left as it was: a partial
        // text is not handed over.
        if (n == 0) return TextState::Unreadable;
        const auto end = std::find(bytes.begin(), bytes.begin() + ptrdiff_t(n), '\0');
        text.append(bytes.begin(), end);
        // A NUL was found within the bytes read. If it is the very first byte, the result is Ok
        // with an empty text.
        if (end != bytes.begin() + ptrdiff_t(n)) {
            if (out) *out = text;
            return TextState::Ok;
        }
        // Advances by what was copied, not by what was asked, so after a short read the next one
        // begins at the first byte not yet seen.
        at += n;
    }
    // Here out gets the first limit bytes. A limit of 0 also ends here, without reading anything.
    if (out) *out = text;
    return TextState::Unterminated;
}

// ---- Events through a whole instance ------------------------------------------------------

namespace {

std::string describeCall(const Gen3HostCall& c) {
    std::ostringstream s;
    switch (c.kind) {
        case Gen3HostCall::Kind::SetPin:
            s << "setPin(" << c.blockPosition << ", " << c.pinId << ", " << c.data.size() << " bytes:";
            // Converted to int so that the bytes come out as decimal numbers; the stream would
            // print an unsigned char as a character.
            for (unsigned char b : c.data) s << ' ' << int(b);
            s << ')';
            break;
        case Gen3HostCall::Kind::SetPinStreaming:
            s << "setPinStreaming(" << c.blockPosition << ", " << c.pinId << ", " << c.isStreaming << ')';
            break;
        default:
            s << "sleep()";
    }
    return s.str();
}

}  // namespace

// run.block must be positive, or the loop over the length would not advance, and each input must
// hold at least run.length samples, since the copy does not check. On failure only error is filled
// and the outputs stay empty.
RawOutcome runGen3(const std::string& path, const std::u16string& uniqueId, const RawRun& run) {
    RawOutcome out;
    auto plugin = Gen3Plugin::load(path, &out.error);
    if (!plugin) return out;
    std::vector<int32_t> pins;
    for (const auto& in : run.inputs) pins.push_back(in.first);
    pins.insert(pins.end(), run.outputs.begin(), run.outputs.end());
    auto instance = plugin->openInstance(uniqueId, pins, run.block, run.rate, &out.error);
    if (!instance) return out;
    // One entry per requested output from the start, so that index k matches run.outputs[k] even
    // for a length of 0.
    out.outputs.assign(run.outputs.size(), {});
    Gen3EventList events;
    for (int64_t pos = 0; pos < run.length; pos += run.block) {
        // The last block may be shorter: length 150 with block 64 gives blocks of 64, 64 and 22
        // samples.
        const int32_t n = int32_t(std::min<int64_t>(run.block, run.length - pos));
        // The list is reused, so without this the start events of the first block would be sent
        // again with each later one.
        events.clear();
        if (pos == 0) {
            events.graphStart(0);
            for (const auto& in : run.inputs) events.streamingStart(0, in.first);
        }
        // Added after the start events, so in the first block the instance is told of its
        // streaming inputs first. An offset outside a short last block is dropped: offset 40 is
        // sent in the blocks of 64 but not in one of 22.
        for (const RawEvent& e : run.extra)
            if (e.offset < n)
                events.add(e.offset, e.type, e.pin, &e.value, sizeof e.value, Gen3EventList::Placement::Inline);
        for (const auto& in : run.inputs) {
            float* b = instance->buffer(in.first);
            std::copy_n(in.second.begin() + pos, n, b);
        }
        // Drops what was recorded before this block, including calls made while the instance was
        // being opened, so that the list read below belongs to this process call alone.
        instance->clearCalls();
        instance->process(n, events);
        for (const Gen3HostCall& c : instance->calls())
            out.hostCalls.push_back("at sample " + std::to_string(pos) + ": " + describeCall(c));
        for (size_t k = 0; k < run.outputs.size(); ++k) {
            const float* b = instance->buffer(run.outputs[k]);
            // Appended at once, because the next block writes into the same buffer.
            out.outputs[k].insert(out.outputs[k].end(), b, b + n);
        }
    }
    return out;
}

RawOutcome runGen2(const std::string& path, const RawRun& run) {
    RawOutcome out;
    auto plugin = Gen2Plugin::load(path, &out.error);
    if (!plugin) return out;
    Gen2Settings settings;
    settings.sample_rate = run.rate;
    settings.block_size = run.block;
    auto instance = Gen2Instance::create(*plugin, settings);
    if (!instance) {
        out.error = path + ": makeModule made no instance";
        return out;
    }
    // Opened before any pin status is posted, so that the instance is ready when the first process
    // call delivers them.
    instance->open();
    for (const auto& in : run.inputs) instance->postPinStatus(in.first, ST_STREAMING, 0);
    out.outputs.assign(run.outputs.size(), {});
    for (int64_t pos = 0; pos < run.length; pos += run.block) {
        const int32_t n = int32_t(std::min<int64_t>(run.block, run.length - pos));
        // At the block's start: the host cuts its calls at every event, so an event inside
        // the block would change where the process calls begin.
        for (const RawEvent& e : run.extra) {
            // Zeroed first, so the event fields not set below are 0. RawEvent::offset is not used
            // here, and a short last block still gets all the extra events.
            QNEvent ev{};
            ev.time_stamp = instance->sampleClock();
            ev.event_type = e.type;
            ev.int_value = e.value;
            ev.target = e.pin;
            instance->postEvent(ev);
        }
        for (const auto& in : run.inputs) std::copy_n(in.second.begin() + pos, n, instance->buffer(in.first));
        instance->process(n);
        // The list is cleared after it is read and not before process as in runGen3, so whatever
        // it already holds when the loop starts is reported under sample 0.
        for (const Gen2HostCall& c : instance->calls()) {
            // Questions the module asks (clock, buffers, pin count) are not announcements.
            if (c.opcode == HC_SAMPLE_CLOCK || c.opcode == HC_PIN_BUFFER || c.opcode == HC_BLOCK_START_CLOCK ||
                c.opcode == HC_PIN_COUNT)
                continue;
            out.hostCalls.push_back("at sample " + std::to_string(pos) + ": host opcode " + std::to_string(c.opcode) +
                                    " (" + std::to_string(c.index) + ", " + std::to_string(c.value) + ", " +
                                    std::to_string(c.ptr) + ")");
        }
        instance->clearCalls();
        for (size_t k = 0; k < run.outputs.size(); ++k) {
            const float* b = instance->buffer(run.outputs[k]);
            out.outputs[k].insert(out.outputs[k].end(), b, b + n);
        }
    }
    return out;
}

// Returns an empty list when the library does not load or no instance is made. Otherwise the
// entries stand in the order the calls were made, so the answers before and after opening can be
// compared.
std::vector<std::pair<std::string, intptr_t>> gen2Life(const std::string& path, float rate, int32_t block,
                                                       std::string* error) {
    std::vector<std::pair<std::string, intptr_t>> out;
    auto plugin = Gen2Plugin::load(path, error);
    if (!plugin) return out;
    Gen2Settings settings;
    settings.sample_rate = rate;
    settings.block_size = block;
    auto instance = Gen2Instance::create(*plugin, settings);
    if (!instance) {
        // error may be null here, unlike in runGen2, where the text goes into the outcome itself.
        if (error) *error = path + ": makeModule made no instance";
        return out;
    }
    // The rate travels in the float argument and the block size in the value argument; the index
    // is 0 for both.
    out.push_back({"MD_SAMPLE_RATE", instance->dispatch(MD_SAMPLE_RATE, 0, 0, nullptr, rate)});
    out.push_back({"MD_BLOCK_SIZE", instance->dispatch(MD_BLOCK_SIZE, 0, block)});
    instance->open();
    out.push_back({"MD_SAMPLE_RATE after MD_OPEN", instance->dispatch(MD_SAMPLE_RATE, 0, 0, nullptr, rate)});
    out.push_back({"MD_BLOCK_SIZE after MD_OPEN", instance->dispatch(MD_BLOCK_SIZE, 0, block)});
    // No pin status or event is posted by this function, so these blocks run with only what
    // opening set up. One more block follows the reset, to have the instance process again before
    // it is closed.
    for (int b = 0; b < 4; ++b) instance->process(block);
    out.push_back({"MD_RESET (index 0)", instance->dispatch(MD_RESET)});
    instance->process(block);
    // Closed explicitly to get the dispatcher's result; nothing may be sent to the instance after
    // this.
    out.push_back({"MD_CLOSE", instance->close()});
    return out;
}

}  // namespace qn::host::probe
