#include "registration_text.h"

#include <expat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>

namespace qn::host {

namespace {

struct Builder {
    XML_Parser parser = nullptr;
    std::vector<XmlElement>* elements = nullptr;
    std::vector<size_t> open;  // the elements whose end tag is still to come
};

void XMLCALL onStart(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* b = static_cast<Builder*>(data);
    XmlElement e;
    e.name = name;
    e.line = static_cast<int>(XML_GetCurrentLineNumber(b->parser));
    for (int i = 0; attributes[i]; i += 2) e.attributes.emplace(attributes[i], attributes[i + 1]);
    const size_t index = b->elements->size();
    if (!b->open.empty()) (*b->elements)[b->open.back()].children.push_back(index);
    b->elements->push_back(std::move(e));
    b->open.push_back(index);
}

void XMLCALL onEnd(void* data, const XML_Char*) {
    auto* b = static_cast<Builder*>(data);
    (*b->elements)[b->open.back()].end = b->elements->size();
    b->open.pop_back();
}

}  // namespace

const std::string* XmlElement::attribute(const std::string& attributeName) const {
    const auto it = attributes.find(attributeName);
    return it == attributes.end() ? nullptr : &it->second;
}

std::string XmlElement::attributeOr(const std::string& attributeName, const std::string& fallback) const {
    const std::string* value = attribute(attributeName);
    return value ? *value : fallback;
}

RegistrationText RegistrationText::read(const std::string& text) {
    RegistrationText out;
    if (text.size() > size_t(std::numeric_limits<int>::max())) {
        out.error_ = "too long to parse";
        return out;
    }
    Builder b;
    b.parser = XML_ParserCreate("UTF-8");
    if (!b.parser) {
        out.error_ = "out of memory";
        return out;
    }
    b.elements = &out.elements_;
    XML_SetUserData(b.parser, &b);
    XML_SetElementHandler(b.parser, &onStart, &onEnd);
    out.wellFormed_ = XML_Parse(b.parser, text.data(), static_cast<int>(text.size()), XML_TRUE) != XML_STATUS_ERROR;
    if (!out.wellFormed_) {
        out.error_ = XML_ErrorString(XML_GetErrorCode(b.parser));
        out.errorLine_ = static_cast<int>(XML_GetCurrentLineNumber(b.parser));
        out.elements_.clear();
    }
    XML_ParserFree(b.parser);
    return out;
}

std::vector<const XmlElement*> RegistrationText::named(const std::string& elementName, const XmlElement* within) const {
    std::vector<const XmlElement*> out;
    size_t from = 0, to = elements_.size();
    if (within) {
        from = size_t(within - elements_.data()) + 1;
        to = within->end;
    }
    for (size_t i = from; i < to; ++i)
        if (elements_[i].name == elementName) out.push_back(&elements_[i]);
    return out;
}

const XmlElement* RegistrationText::first(const std::string& elementName, const XmlElement* within) const {
    size_t from = 0, to = elements_.size();
    if (within) {
        from = size_t(within - elements_.data()) + 1;
        to = within->end;
    }
    for (size_t i = from; i < to; ++i)
        if (elements_[i].name == elementName) return &elements_[i];
    return nullptr;
}

TextFile readTextFile(const std::string& path, size_t limit, std::string* text, std::string* why) {
    text->clear();
    // Only a regular file: opening a FIFO planted in its place would block for good.
    std::error_code kind;
    const std::filesystem::file_status status = std::filesystem::status(path, kind);
    if (!kind && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        *why = path + " is not a regular file";
        return TextFile::Unreadable;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        const int error = errno;
        std::error_code ec;
        if (error == ENOENT || !std::filesystem::exists(path, ec)) {
            *why = path + ": no such file";
            return TextFile::Missing;
        }
        *why = path + " cannot be opened (" + std::strerror(error) + ")";
        return TextFile::Unreadable;
    }
    char buffer[65536];
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        if (n > 0) {
            if (text->size() + n > limit) {
                std::fclose(f);
                text->clear();
                *why = path + " is larger than " + std::to_string(limit) + " bytes";
                return TextFile::TooLarge;
            }
            text->append(buffer, n);
        }
        if (n < sizeof buffer) break;
    }
    const bool failed = std::ferror(f) != 0;
    const int error = errno;
    std::fclose(f);
    if (failed) {
        text->clear();
        *why = path + " cannot be read (" + std::strerror(error) + ")";
        return TextFile::Unreadable;
    }
    return TextFile::Read;
}

}  // namespace qn::host
