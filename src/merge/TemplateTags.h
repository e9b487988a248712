// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>

// The tags of a Mustache text in order, each with the sections around it, so
// that the check before a run can tell which placeholders a recipient's
// letter really shows: a field used only inside its own section
// {{#Город}}…{{Город}}…{{/Город}} is shown only when it has a value, and one
// inside {{^Город}}…{{/Город}} only when Город is empty.
//
// Reads tags as kainjow's Mustache does (the same delimiters, "{{=<% %>=}}"
// included, and the same kinds); the text is expected to be one that
// Mustache accepted, so nothing here reports errors.
class TemplateTags
{
public:
    enum class Kind { Variable, Section, InvertedSection, Partial };

    struct Tag
    {
        Kind kind = Kind::Variable;
        // As written between the delimiters, without the kind's sign.
        QString name;
        // Indexes into tags() of the sections this tag sits in, outermost first.
        QList<int> enclosing;
    };

    static TemplateTags read(const std::string &text);

    const QList<Tag> &tags() const { return m_tags; }

private:
    QList<Tag> m_tags;
};
