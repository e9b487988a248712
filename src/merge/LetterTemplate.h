// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MergeFields.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// A subject or letter text with placeholders filled per recipient:
// {{Имя}}, {{email}}, {{Город}} (any imported column, case ignored) and
// {{Имя|коллега}}, whose text after "|" stands in when the recipient has no
// value. Mustache syntax (kainjow's implementation) underneath, with every
// value already made safe for the kind of text before Mustache sees it:
// HTML-escaped in an HTML letter, without line breaks or control characters
// in a subject, as it is in a plain-text letter. So {{{x}}} and {{&x}} give the
// same as {{x}}, percent-encoded in an unsubscribe address (so a value
// such as a+b&c@x.ru stays one value of the URL), a value is never read as
// Mustache itself, a section
// {{#x}}…{{/x}} only shows its text when x has a value and {{^x}}…{{/x}}
// only when it has none. Partials are refused.
class LetterTemplate
{
public:
    enum class Kind {
        Html,
        PlainText,
        Subject,
        // An https URL, a mailto: URL or a bare address, for List-Unsubscribe.
        // In an https URL every byte of a value but letters, digits and
        // "-._~" is percent-encoded; in the others "@" and "!$'*+" stay too,
        // so {{email}} remains an address there. A value that is itself an
        // https or mailto: URL, in a text that names no scheme before it
        // ({{Ссылка}}), is the whole link and stays as it is, on one line.
        Url,
    };

    // An empty plain text.
    LetterTemplate();

    // On a syntax error (an unclosed "{{", an unpaired section, a partial)
    // gives an invalid template and, when asked, a Russian text that says
    // what to fix.
    static LetterTemplate parse(const QString &text, Kind kind, QString *error = nullptr);

    bool isValid() const { return m_valid; }
    Kind kind() const { return m_kind; }
    const QString &text() const { return m_text; }

    // Every placeholder name once, in the order they first appear, spelled as
    // first written, without the default.
    QStringList placeholders() const;

    // The text for one recipient. A placeholder with neither value nor default
    // gives nothing. Text without "{{" comes back byte for byte as it is; so
    // does the text of an invalid template.
    QString render(const MergeFields &fields) const;

    // The placeholders of the letter these fields make that they cannot fill
    // and that have no default (where one place has a default and another
    // not, the name counts). A placeholder inside {{#x}}…{{/x}} is in the
    // letter only when x has a value, one inside {{^x}}…{{/x}} only when x
    // has none: {{#Город}} из {{Город}}{{/Город}} misses nothing.
    QStringList missing(const MergeFields &fields) const;

private:
    struct Placeholder
    {
        QString name;
        bool hasDefault = false;
    };
    struct Compiled;

    QString m_text;
    Kind m_kind = Kind::PlainText;
    bool m_valid = true;
    QList<Placeholder> m_placeholders;
    // Shared by copies; Mustache renders without changing it.
    std::shared_ptr<Compiled> m_compiled;
};
