#include "routing.h"

#include <algorithm>

namespace qnhost::session {

namespace {

std::string quoted(const PinDescription& p) {
    return "\"" + p.name + "\"";
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
    std::string out;
    for (size_t k = 0; k < items.size(); ++k)
        out += (k == 0 ? "" : k + 1 == items.size() ? " and " : ", ") + items[k];
    return out;
}

struct Router {
    const PluginDescription& plugin;
    const qn::host::ModuleRecord* record;
    const RoutingRequest& request;
    std::vector<const PinDescription*> signals;
    Routing out;

    const PinValue* valueOf(int32_t pin) const {
        for (const PinValue& v : request.values)
            if (v.pin == pin) return &v;
        return nullptr;
    }
    bool stereo() const { return record && record->stereo && signals.size() >= 2; }

    void unfedBecauseSet(FileChannel source, const PinDescription& pin) {
        out.warnings.push_back(channelName(request.files, source) + " feeds no pin: pin " + pinLabel(pin) +
                               ", the signal input it is meant for, is set to " + valueText(pin, valueOf(pin.number)->value) +
                               "; leave out that --set, or --map the channel to a pin");
    }

    // One channel as a mono file: into every signal input of a stereo module, else the first.
    std::vector<PinFeed> mono(FileChannel source) {
        std::vector<PinFeed> feeds;
        const size_t count = stereo() ? signals.size() : 1;
        for (size_t k = 0; k < count; ++k) {
            if (valueOf(signals[k]->number)) {
                if (count == 1) unfedBecauseSet(source, *signals[k]);
                continue;
            }
            feeds.push_back(PinFeed{signals[k]->number, source});
        }
        if (feeds.empty() && count > 1)
            out.warnings.push_back(channelName(request.files, source) + " feeds no pin: every signal input of " +
                                   plugin.name + " is set");
        return feeds;
    }

    std::string bothInputs() const {
        std::vector<std::string> names;
        for (const PinDescription* p : signals)
            if (!valueOf(p->number)) names.push_back(quoted(*p));
        return (names.size() == 2 ? "both " : "each of ") + listed(names);
    }

    void route() {
        std::vector<FileChannel> channels;
        for (size_t f = 0; f < request.files.size(); ++f)
            for (int c = 0; c < request.files[f].channels; ++c) channels.push_back(FileChannel{f, c});
        const size_t S = signals.size(), C = channels.size();
        if (S == 0) {
            for (FileChannel ch : channels)
                out.warnings.push_back(channelName(request.files, ch) + " feeds no pin: " + plugin.name +
                                       " has no signal inputs; --map the channel to a pin");
            out.instances.push_back({});
            return;
        }
        out.perChannel = request.perChannel == PerChannel::On || (request.perChannel == PerChannel::Auto && C > S);
        if (out.perChannel) {
            for (FileChannel ch : channels) out.instances.push_back(mono(ch));
            if (out.instances.empty()) out.instances.push_back({});
            perChannelNote(channels);
            return;
        }
        std::vector<PinFeed> feeds;
        if (C == 1 && stereo()) {
            feeds = mono(channels[0]);
            if (feeds.size() > 1)
                out.notes.push_back(request.files[channels[0].file].name + " is mono: it feeds " + bothInputs());
        } else {
            for (size_t k = 0; k < C; ++k) {
                if (k >= S) {
                    out.warnings.push_back(channelName(request.files, channels[k]) + " feeds no pin: " + plugin.name +
                                           " has " + std::to_string(S) + " signal inputs; --map the channel to a " +
                                           "pin, or give --per-channel for one instance per channel");
                } else if (valueOf(signals[k]->number)) {
                    unfedBecauseSet(channels[k], *signals[k]);
                } else {
                    feeds.push_back(PinFeed{signals[k]->number, channels[k]});
                }
            }
        }
        out.instances.push_back(feeds);
    }

    void perChannelNote(const std::vector<FileChannel>& channels) {
        std::string line = std::to_string(channels.size()) + " input channel" + (channels.size() == 1 ? "" : "s") +
                           " into " + plugin.name + " with " + std::to_string(signals.size()) + " signal input" +
                           (signals.size() == 1 ? "" : "s") + ": one instance per channel (--per-channel)";
        if (stereo()) line += ", each channel feeding " + bothInputs();
        const auto outputs = plugin.audioOutputs();
        std::vector<std::string> parts;
        int n = 0;
        for (FileChannel ch : channels)
            for (const PinDescription* o : outputs)
                parts.push_back(std::to_string(++n) + " = " + quoted(*o) + " of " + channelName(request.files, ch));
        if (!parts.empty()) line += "; output channels " + listed(parts);
        out.notes.push_back(line);
    }
};

}  // namespace

std::vector<int32_t> Routing::fedPins() const {
    std::vector<int32_t> pins;
    for (const auto& feeds : instances)
        for (const PinFeed& f : feeds)
            if (std::find(pins.begin(), pins.end(), f.pin) == pins.end()) pins.push_back(f.pin);
    return pins;
}

std::string channelName(const std::vector<InputFile>& files, FileChannel source) {
    const std::string name = source.file < files.size() ? files[source.file].name : "?";
    return name + ":" + std::to_string(source.channel + 1);
}

Routing routeFiles(const PluginDescription& plugin, const qn::host::ModuleRecord* record,
                   const RoutingRequest& request) {
    if (!request.maps.empty()) {
        if (request.perChannel == PerChannel::On)
            throw Error(Status::Usage, "--map and --per-channel both say which channel feeds which pin; give one of them");
        Routing r;
        r.instances.push_back(request.maps);
        return r;
    }
    Router router{plugin, record, request, qn::host::signalInputs(plugin, record), {}};
    router.route();
    return router.out;
}

}  // namespace qnhost::session
