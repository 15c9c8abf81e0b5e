#pragma once
// Reading a patch file's tables with toml++: every message starts with the file, line and
// column, and every key read is marked, so that one nobody read (a misspelt key) is an error.
// For patch.cpp only.

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "patch.h"

namespace qnhost::patch::reading {

using session::Error;
using session::Status;

inline Place placeOf(const toml::source_region& region) {
    return Place{int(region.begin.line), int(region.begin.column)};
}

inline std::string inQuotes(const std::string& s) {
    return "\"" + s + "\"";
}

// A number as short as reads back the same, for a message that quotes it (1e+39).
inline std::string shortestText(double v) {
    char text[32];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

// The messages of one patch file: "patch.toml:12:5: module "filter": what".
class Reporter {
public:
    explicit Reporter(std::string source) : source_(std::move(source)) {}
    [[noreturn]] void fail(Status status, const Place& at, const std::string& subject, const std::string& what) const {
        throw Error(status, where(at) + (subject.empty() ? "" : subject + ": ") + what);
    }
    std::string where(const Place& at) const {
        if (at.line <= 0) return source_ + ": ";
        return source_ + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": ";
    }
    const std::string& source() const { return source_; }

private:
    std::string source_;
};

// One table of the patch: every key read through it is marked, and finish() refuses the
// ones nobody read, so that a misspelt key is an error and never silently ignored.
class Table {
public:
    Table(const toml::table& table, const Reporter& report, std::string subject)
        : table_(table), report_(report), subject_(std::move(subject)) {}

    const toml::node* find(const std::string& key) {
        used_.insert(key);
        return table_.get(key);
    }
    Place place() const { return placeOf(table_.source()); }
    const std::string& subject() const { return subject_; }

    [[noreturn]] void fail(Status status, const toml::node& at, const std::string& what) const {
        report_.fail(status, placeOf(at.source()), subject_, what);
    }
    [[noreturn]] void missing(const std::string& key, const std::string& what) const {
        report_.fail(Status::Usage, place(), subject_, "the key " + key + " is missing: " + what);
    }

    const toml::node* text(const std::string& key, std::string* out) {
        const toml::node* n = find(key);
        if (!n) return nullptr;
        if (!n->is_string()) fail(Status::Usage, *n, key + " must be a text in quotes");
        *out = n->as_string()->get();
        return n;
    }
    // A number of sample units, or a text of volts ("5V") or sample units ("0.5"), within
    // what a sample holds, as render takes a level.
    double level(const std::string& key, double fallback) {
        const toml::node* n = find(key);
        if (!n) return fallback;
        const double v = writtenLevel(*n, key);
        if (v < -FLT_MAX || v > FLT_MAX)
            fail(Status::NotANumber, *n,
                 key + " = " + (n->is_string() ? inQuotes(n->as_string()->get()) : shortestText(v)) +
                     " is out of range: a level is a 32-bit float sample (" + session::formatNumber(-FLT_MAX) + " to " +
                     session::formatNumber(FLT_MAX) + ")");
        return v;
    }
    double number(const std::string& key, double fallback) {
        const toml::node* n = find(key);
        return n ? number(*n, key) : fallback;
    }
    double number(const toml::node& n, const std::string& key) const {
        double v = 0.0;
        if (n.is_integer()) v = double(n.as_integer()->get());
        else if (n.is_floating_point()) v = n.as_floating_point()->get();
        else fail(Status::NotANumber, n, key + " must be a number");
        if (!std::isfinite(v)) fail(Status::NotANumber, n, key + " must be a finite number");
        return v;
    }
    const toml::node* integer(const std::string& key, int64_t* out) {
        const toml::node* n = find(key);
        if (!n) return nullptr;
        if (!n->is_integer()) fail(Status::NotANumber, *n, key + " must be a whole number");
        *out = n->as_integer()->get();
        return n;
    }

    void finish(const std::string& keys) const {
        for (const auto& [key, value] : table_) {
            (void)value;
            if (!used_.count(std::string(key.str())))
                report_.fail(Status::Usage, placeOf(key.source()), subject_,
                             "unknown key " + inQuotes(std::string(key.str())) + " (misspelt?); the keys here are " +
                                 keys);
        }
    }

private:
    // The level as written, any finite number.
    double writtenLevel(const toml::node& node, const std::string& key) const {
        const toml::node* n = &node;
        if (n->is_string()) {
            std::string t = n->as_string()->get();
            double volts = 1.0;  // as session::parseValue reads volts
            if (!t.empty() && (t.back() == 'V' || t.back() == 'v')) {
                t.pop_back();
                volts = 10.0;
            }
            char* end = nullptr;
            const double v = std::strtod(t.c_str(), &end);
            if (t.empty() || end != t.c_str() + t.size() || !std::isfinite(v))
                fail(Status::NotANumber, *n,
                     key + " = " + inQuotes(n->as_string()->get()) +
                         " is not a level; write a sample value such as 0.5, or volts such as \"5V\"");
            return v / volts;
        }
        return number(*n, key);
    }

    const toml::table& table_;
    const Reporter& report_;
    std::string subject_;
    std::set<std::string> used_;
};

// The tables under a top-level key ([input.NAME], [module.NAME]) in the order they are
// written: toml++ keeps a table's keys sorted by name.
inline std::vector<std::pair<std::string, const toml::node*>> inWrittenOrder(const toml::table& parent) {
    std::vector<std::pair<std::string, const toml::node*>> out;
    for (const auto& [key, node] : parent) out.emplace_back(std::string(key.str()), &node);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        const auto& x = a.second->source().begin;
        const auto& y = b.second->source().begin;
        return x.line != y.line ? x.line < y.line : x.column < y.column;
    });
    return out;
}

}  // namespace qnhost::patch::reading
