#pragma once
// The registration text of a generation-3 library, read once by one reader for the host
// library, qnhost and the registration checker: XML through expat, which parses without
// recursion, so no length of an attribute or depth of nesting can exhaust the stack. Either
// quote style is read and entities are decoded (to UTF-8).
//
//   std::string text, why;
//   if (readTextFile(path, kRegistrationTextLimit, &text, &why) != TextFile::Read) ...
//   const RegistrationText xml = RegistrationText::read(text);
//   for (const XmlElement* pin : xml.named("Pin", xml.first("Plugin"))) ...
//
// The elements are kept flat, in document order, so that nothing walks them recursively
// either.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace qn::host {

struct XmlElement {
    std::string name;
    std::map<std::string, std::string> attributes;  // by name, values decoded
    int line = 0;                                   // of the start tag, from 1
    std::vector<size_t> children;                   // indices of the direct children
    size_t end = 0;                                 // one past the index of its last descendant

    // Null when the element does not carry it.
    const std::string* attribute(const std::string& attributeName) const;
    std::string attributeOr(const std::string& attributeName, const std::string& fallback = {}) const;
};

class RegistrationText {
public:
    static RegistrationText read(const std::string& text);

    // False for text that is not well-formed XML; then error() and errorLine() say why and
    // where, and there are no elements.
    bool wellFormed() const { return wellFormed_; }
    const std::string& error() const { return error_; }  // expat's words, e.g. "mismatched tag"
    int errorLine() const { return errorLine_; }

    // In document order; the first is the root.
    const std::vector<XmlElement>& elements() const { return elements_; }
    const XmlElement* root() const { return elements_.empty() ? nullptr : &elements_.front(); }
    const XmlElement& child(const XmlElement& parent, size_t k) const { return elements_[parent.children[k]]; }
    // Every element of that name inside within (the whole text when null), in document order.
    std::vector<const XmlElement*> named(const std::string& elementName, const XmlElement* within = nullptr) const;
    // The first of them, or null.
    const XmlElement* first(const std::string& elementName, const XmlElement* within = nullptr) const;

private:
    bool wellFormed_ = false;
    std::string error_;
    int errorLine_ = 0;
    std::vector<XmlElement> elements_;
};

// A registration text is a few kilobytes; anything past this is not one.
constexpr size_t kRegistrationTextLimit = size_t(1) << 20;

enum class TextFile {
    Read,
    Missing,     // no such file
    Unreadable,  // there, but it cannot be opened or read (a folder, no permission)
    TooLarge,    // more than the limit: nothing kept
};
// The whole file into text, reading no more than limit bytes (and one to know it is more);
// otherwise why says what is wrong, naming the file.
TextFile readTextFile(const std::string& path, size_t limit, std::string* text, std::string* why);

}  // namespace qn::host
