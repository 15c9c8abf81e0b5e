// interface.identity, .lifetime, .create and .codes of a generation-2 library: the records
// makeModule hands out, the order of the opcodes over an instance's life, creation refused for
// other indices and kinds, and opcodes without meaning.
#include "validate_interface.h"

#include <algorithm>
#include <limits>
#include <sstream>

namespace qnhost::validate::binary_interface {

void InterfaceChecks::identity2() {
    const std::string c = "interface.identity";
    int handle = 0;
    if (start(c, "instance-record")) {
        Faults f;
        void* record = g2_->make(0, 1, true, &handle);
        if (!record) {
            f.add("makeModule(0, 1) made no instance");
        } else {
            const Gen2Record r = Gen2Probe::dspRecord(record);
            if (r.magic != kGen2MagicDsp) f.add("the record's tag is " + hexWord(r.magic) + ", not 'QNP{' (0x514E507B)");
            if (r.version != 1) f.add("the record's version is " + std::to_string(r.version) + ", not 1");
            if (r.hostHandle != &handle) f.add("the record's host handle is not the value given to makeModule");
            if (!r.object) f.add("the record's object is null");
            if (!r.dispatcher || !r.subProcess || !r.eventHandler)
                f.add("the record lacks its dispatcher, process routine or event entry");
            if (std::any_of(r.reserved.begin(), r.reserved.end(), [](int32_t w) { return w != 0; }))
                f.add("a reserved word of the record is not 0");
            const intptr_t closed = g2_->discard(record);
            if (closed != 1) f.add("MD_CLOSE gave " + std::to_string(closed) + "; it gives 1");
        }
        finish(c, "instance-record", f);
    }
    if (start(c, "gui-record")) {
        // Kind 2 makes a GUI object where the library has one, else nothing.
        Faults f;
        void* record = g2_->make(0, 2, true, &handle);
        if (record) {
            const Gen2Record r = Gen2Probe::guiRecord(record);
            if (r.magic != kGen2MagicGui) f.add("makeModule(0, 2) gave a record tagged " + hexWord(r.magic) + ", not 'QNPM' (0x514E504D)");
            else {
                if (r.version != 1) f.add("the GUI record's version is " + std::to_string(r.version) + ", not 1");
                if (r.hostHandle != &handle) f.add("the GUI record's host handle is not the value given to makeModule");
                if (!r.object || !r.dispatcher) f.add("the GUI record lacks its object or dispatcher");
                if (std::any_of(r.reserved.begin(), r.reserved.end(), [](int32_t w) { return w != 0; }))
                    f.add("a reserved word of the GUI record is not 0");
                g2_->discard(record);
            }
        }
        finish(c, "gui-record", f);
    }
    if (start(c, "debug-info")) {
        // One record per library, the same address for every instance.
        Faults f;
        void* a = g2_->make(0, 1, true, &handle);
        void* b = g2_->make(0, 1, true, &handle);
        if (!a || !b) {
            f.add("makeModule(0, 1) made no instance");
        } else {
            const Gen2DebugInfo ia = Gen2Probe::debugInfo(a), ib = Gen2Probe::debugInfo(b);
            if (!ia.address) f.add("MD_DEBUG_INFO gave no address");
            else {
                if (ia.address != ib.address) f.add("MD_DEBUG_INFO gave two instances two addresses; the record is one per library");
                if (ib.version != 1 || ib.reserved != 0) f.add("the debug record's first word is not 1 or its last not 0");
                if (ib.routineSize <= 0 || !ib.routineAddress)
                    f.add("the debug record gives no size or address of the stored process routine");
            }
        }
        g2_->discard(a);
        g2_->discard(b);
        finish(c, "debug-info", f);
    }
}

std::string InterfaceChecks::hexWord(int32_t w) {
    std::ostringstream s;
    s << "0x" << std::hex << std::uppercase << uint32_t(w);
    return s.str();
}

void InterfaceChecks::lifetime2() {
    const std::string c = "interface.lifetime";
    if (start(c, "order")) {
        Faults f;
        std::string why;
        const auto steps = gen2Life(path_, 48000.0f, 64, &why);
        if (steps.empty()) f.add(why);
        for (const auto& s : steps) {
            const intptr_t want = s.first == "MD_CLOSE" ? 1 : 0;
            if (s.second != want)
                f.add(s.first + " gave " + std::to_string(s.second) + "; it gives " + std::to_string(want));
        }
        finish(c, "order", f);
    }
    if (start(c, "close-unopened")) {
        // MD_CLOSE is the only way to end an instance, opened or not.
        Faults f;
        int handle = 0;
        void* record = g2_->make(0, 1, true, &handle);
        if (!record) f.add("makeModule(0, 1) made no instance");
        else if (const intptr_t r = Gen2Probe::dispatch(record, Gen2Op::Close); r != 1)
            f.add("MD_CLOSE on an instance never opened gave " + std::to_string(r) + "; it gives 1");
        finish(c, "close-unopened", f);
    }
}

void InterfaceChecks::create2() {
    const std::string c = "interface.create";
    int handle = 0;
    struct Row {
        const char* id;
        int32_t index, kind;
    };
    const Row rows[] = {{"index-1", 1, 1}, {"index--1", -1, 1}, {"index-7", 7, 1},
                        {"kind-0", 0, 0},  {"kind-3", 0, 3},    {"kind--1", 0, -1}};
    for (const Row& row : rows) {
        if (!start(c, row.id)) continue;
        Faults f;
        if (void* record = g2_->make(row.index, row.kind, true, &handle)) {
            f.add("makeModule(" + std::to_string(row.index) + ", " + std::to_string(row.kind) +
                  ") made something; any index but 0 and any kind but 1 or 2 give null");
            g2_->discard(record);
        }
        finish(c, row.id, f);
    }
    if (start(c, "null-callback")) {
        // Without a callback every host call yields 0: the instance opens with no pins
        // and closes.
        Faults f;
        void* record = g2_->make(0, 1, false, &handle);
        if (!record) {
            f.add("makeModule(0, 1) with a null callback made no instance; it makes one whose host calls yield 0");
        } else {
            Gen2Probe::dispatch(record, Gen2Op::SampleRate, 0, 0, nullptr, 48000.0f);
            Gen2Probe::dispatch(record, Gen2Op::BlockSize, 0, 64);
            if (const intptr_t o = Gen2Probe::dispatch(record, Gen2Op::Open); o != 0)
                f.add("MD_OPEN gave " + std::to_string(o) + "; it gives 0");
            if (const intptr_t r = Gen2Probe::dispatch(record, Gen2Op::Close); r != 1)
                f.add("MD_CLOSE gave " + std::to_string(r) + "; it gives 1");
        }
        finish(c, "null-callback", f);
    }
}

void InterfaceChecks::codes2() {
    const std::string c = "interface.codes";
    int handle = 0;
    if (start(c, "unknown-opcodes")) {
        Faults f;
        void* record = g2_->make(0, 1, true, &handle);
        if (!record) f.add("makeModule(0, 1) made no instance");
        for (int32_t op : {4, 5, 9, 11, 14, 15, 99, 1000, -1, std::numeric_limits<int32_t>::max()}) {
            if (!record) break;
            const intptr_t r = Gen2Probe::dispatch(record, op, 1, 1, nullptr, 1.0f);
            if (r != 0) f.add("opcode " + std::to_string(op) + " gave " + std::to_string(r) + "; an opcode without meaning gives 0");
        }
        g2_->discard(record);
        finish(c, "unknown-opcodes", f);
    }
    if (start(c, "pin-properties-outside")) {
        Faults f;
        void* record = g2_->make(0, 1, true, &handle);
        if (!record) f.add("makeModule(0, 1) made no instance");
        int32_t count = 0;
        while (record && count < kMaxDescriptions && Gen2Probe::describe(record, count).result != 0) ++count;
        std::string wrong;
        for (int32_t index : {-1, -2, count, count + 1, 1 << 20}) {
            if (!record || count >= kMaxDescriptions) break;
            const intptr_t r = Gen2Probe::describe(record, index).result;
            if (r != 0) wrong += (wrong.empty() ? "" : ", ") + std::to_string(index) + " gave " + std::to_string(r);
        }
        if (!wrong.empty())
            f.add("with " + std::to_string(count) + " pin(s) described, MD_GET_PIN_PROPERTIES answered for indices without a pin (" +
                  wrong + "); there it gives 0");
        g2_->discard(record);
        finish(c, "pin-properties-outside", f);
    }
}

}  // namespace qnhost::validate::binary_interface
