#pragma once
// The little a generated Faust class needs to compile: its base, its metadata sink and a
// user interface that remembers each control's address by label, so the benchmark can set
// the same parameters the modules get.
#include <map>
#include <string>

#ifndef FAUSTFLOAT
#define FAUSTFLOAT float
#endif

struct Meta {
    virtual ~Meta() = default;
    virtual void declare(const char*, const char*) {}
};

struct Soundfile;

struct UI {
    virtual ~UI() = default;
    virtual void openTabBox(const char*) {}
    virtual void openHorizontalBox(const char*) {}
    virtual void openVerticalBox(const char*) {}
    virtual void closeBox() {}
    virtual void addButton(const char* label, FAUSTFLOAT* zone) { zones[label] = zone; }
    virtual void addCheckButton(const char* label, FAUSTFLOAT* zone) { zones[label] = zone; }
    virtual void addVerticalSlider(const char* label, FAUSTFLOAT* zone, FAUSTFLOAT, FAUSTFLOAT,
                                   FAUSTFLOAT, FAUSTFLOAT) {
        zones[label] = zone;
    }
    virtual void addHorizontalSlider(const char* label, FAUSTFLOAT* zone, FAUSTFLOAT, FAUSTFLOAT,
                                     FAUSTFLOAT, FAUSTFLOAT) {
        zones[label] = zone;
    }
    virtual void addNumEntry(const char* label, FAUSTFLOAT* zone, FAUSTFLOAT, FAUSTFLOAT,
                             FAUSTFLOAT, FAUSTFLOAT) {
        zones[label] = zone;
    }
    virtual void addHorizontalBargraph(const char*, FAUSTFLOAT*, FAUSTFLOAT, FAUSTFLOAT) {}
    virtual void addVerticalBargraph(const char*, FAUSTFLOAT*, FAUSTFLOAT, FAUSTFLOAT) {}
    virtual void addSoundfile(const char*, const char*, Soundfile**) {}
    virtual void declare(FAUSTFLOAT*, const char*, const char*) {}

    std::map<std::string, FAUSTFLOAT*> zones;
};

class dsp {
public:
    virtual ~dsp() = default;
};
