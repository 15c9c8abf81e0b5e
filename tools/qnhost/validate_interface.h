#pragma once
// The interface checks (interface.*), shared by their files: validate_interface.cpp (the
// order, and what both generations share), validate_interface_gen3.cpp and
// validate_interface_gen2.cpp (identity, lifetime, creation and result codes of each) and
// validate_interface_records.cpp (the records and the registration text). They reach the
// library through host/interface_probe.h, beneath what the host application would call.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interface_probe.h"
#include "validate_cases.h"

namespace qnhost::validate::binary_interface {

using namespace qnhost::probe;

// A text longer than this in a record is taken as one that never ends.
constexpr size_t kTextLimit = 65536;
// Descriptions beyond this many are a list that never ends.
constexpr int32_t kMaxDescriptions = 4096;

std::u16string widen(const std::string& s);
// In the usual written form, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string hex(const InterfaceId& id);
// MP_OK, MP_FAIL, MP_UNSUPPORTED or the number.
std::string codeName(int32_t r);

// Faults of one case, joined; empty for a pass.
class Faults {
public:
    void add(const std::string& f) {
        if (!text_.empty()) text_ += "; ";
        text_ += f;
    }
    bool empty() const { return text_.empty(); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// A sentinel the out-argument holds before a call, to see that a refusal writes null.
void* sentinel();
// The fault of a text a record points to (what: its name in the fault), or empty.
std::string textFault(const char* what, const void* p, bool inLibrary, bool required);

class InterfaceChecks {
public:
    explicit InterfaceChecks(const CaseContext& c) : path_(c.plugin->description().path), d_(c.plugin->description()), h_(c) {}

    void run();

private:
    void failAll(const std::string& why);
    bool start(const std::string& check, const std::string& caseId);
    void finish(const std::string& check, const std::string& caseId, const Faults& f);

    // Generation 3.
    void* newInstance(Faults* f, const std::string& id);
    void querySupported(Faults* f, void* object, const std::string& what, std::initializer_list<Known> ids);
    void queryRefused(Faults* f, void* object, const std::string& what, const std::vector<std::pair<std::string, InterfaceId>>& ids);
    static InterfaceId lastByteChanged(Known k);
    void identity3();
    void lifetime3();
    void create3();
    void codes3();
    void records3();
    const std::string& registrationText() const { return h_.plugin->registrationText(); }
    std::vector<std::string> registeredIds() const;
    void registrationFaults(Faults* f) const;

    // Generation 2.
    void identity2();
    static std::string hexWord(int32_t w);
    void lifetime2();
    void create2();
    void codes2();
    void records2();

    // Both.
    void events(bool gen3);

    const std::string& path_;
    const PluginDescription& d_;
    const CaseContext& h_;
    std::unique_ptr<Gen3Probe> g3_;
    std::unique_ptr<Gen2Probe> g2_;
};

}  // namespace qnhost::validate::binary_interface
