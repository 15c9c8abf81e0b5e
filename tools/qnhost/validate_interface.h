#pragma once
// qnhost validate's interface checks: identity queries, reference counts, creation, result
// codes, records and unknown event types, each by the rules of the plug-in's generation.

#include <cstdint>
#include <functional>
#include <string>

#include "any_plugin.h"
#include "validate.h"

namespace qnhost::validate {

// What a check file needs of the runner: whether a case is selected, the start of a case
// and its result, and the seed.
struct CaseHooks {
    std::function<bool(const std::string& check, const std::string& caseId)> selected;
    std::function<void(const std::string& check, const std::string& caseId)> begin;
    std::function<void(const std::string& check, const std::string& caseId, Verdict, const std::string& reason)> report;
    uint64_t seed = 1;
};

void interfaceChecks(const std::string& path, const PluginDescription& d, const CaseHooks& hooks);

}  // namespace qnhost::validate
