// SPDX-License-Identifier: GPL-3.0-or-later
#include "TemplateTags.h"

#include <string>

namespace {

// Scans a Mustache text from left to right and lists its tags with their kind, name and enclosing
// sections. read() drives the scan: it finds the next opening delimiter, cuts out what stands
// before the closing one and strips it with trimmed(). readDelimiters() takes apart a tag that
// changes the delimiters, which then hold for the rest of the scan. A stack of indexes into the
// result's own list keeps track of the open sections.
std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// "{{=<% %>=}}": the new delimiters, or false when the tag is no such change.
bool readDelimiters(const std::string &contents, std::string *begin, std::string *end)
{
    // The shortest change is five characters, "=a b=": two signs, two one-character delimiters and
    // the blank between them.
    if (contents.size() < 5 || contents.front() != '=' || contents.back() != '=')
        return false;
    const std::string inner = trimmed(contents.substr(1, contents.size() - 2));
    const auto space = inner.find(' ');
    if (space == std::string::npos)
        return false;
    const auto second = inner.find_first_not_of(' ', space + 1);
    if (second == std::string::npos)
        return false;
    *begin = inner.substr(0, space);
    *end = inner.substr(second);
    return !begin->empty() && !end->empty();
}

} // namespace

TemplateTags TemplateTags::read(const std::string &text)
{
    TemplateTags result;
    std::string begin = "{{";
    std::string end = "}}";
    QList<int> open;
    std::string::size_type position = 0;
    while (position < text.size()) {
        const auto start = text.find(begin, position);
        if (start == std::string::npos)
            break;
        auto contentsAt = start + begin.size();
        // "{{{name}}}" exists only with the usual braces.
        const bool triple = begin == "{{" && start + 2 != text.size() && contentsAt < text.size()
            && text[contentsAt] == '{';
        if (triple)
            ++contentsAt;
        // The conditional yields a temporary copy whose life the reference extends, so it stays
        // valid to the end of this pass.
        const std::string &close = triple ? std::string("}}}") : end;
        const auto closeAt = text.find(close, contentsAt);
        // An unclosed tag ends the scan; the tags found before it are kept.
        if (closeAt == std::string::npos)
            break;
        // Moved on before the branches below, because several of them continue the loop and would
        // otherwise find the same tag again.
        position = closeAt + close.size();
        const std::string contents = trimmed(text.substr(contentsAt, closeAt - contentsAt));

        if (!triple && !contents.empty() && contents.front() == '=') {
            std::string newBegin, newEnd;
            if (readDelimiters(contents, &newBegin, &newEnd)) {
                begin = newBegin;
                end = newEnd;
            }
            continue;
        }
        Tag tag;
        // Copied before the tag itself can be pushed, so a section does not list itself. In
        // {{#A}}{{b}}{{/A}}, A is tag 0 with nothing around it and b gets {0}.
        tag.enclosing = open;
        std::string name = contents;
        if (!triple && !contents.empty()) {
            switch (contents.front()) {
            case '#':
                tag.kind = Kind::Section;
                break;
            case '^':
                tag.kind = Kind::InvertedSection;
                break;
            case '>':
                tag.kind = Kind::Partial;
                break;
            case '/':
                // A closing tag ends the innermost section without comparing names; the check
                // keeps removeLast() off an empty list.
                if (!open.isEmpty())
                    open.removeLast();
                continue;
            case '!':
                continue;
            case '&':
                break;
            default:
                // The added blank is what substr(1) removes below, so "name" survives whole while
                // "# name" loses its sign.
                name.insert(name.begin(), ' '); // no sign to drop
                break;
            }
            name = trimmed(name.substr(1));
        }
        tag.name = QString::fromStdString(name);
        result.m_tags.append(tag);
        if (tag.kind == Kind::Section || tag.kind == Kind::InvertedSection)
            open.append(int(result.m_tags.size() - 1));
    }
    return result;
}
