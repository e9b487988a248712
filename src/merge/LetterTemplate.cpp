// SPDX-License-Identifier: GPL-3.0-or-later
#include "LetterTemplate.h"

#include "TemplateTags.h"

#include <QCoreApplication>

#include <kainjow/mustache.hpp>

#include <deque>
#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace mustache = kainjow::mustache;

struct LetterTemplate::Compiled
{
    explicit Compiled(const std::string &text)
        : engine(text)
    {
        // Values are escaped before Mustache sees them, so that the
        // unescaped forms cannot bring a field's markup in unescaped.
        engine.set_custom_escape([](const std::string &value) { return value; });
    }
    mustache::mustache engine;
    TemplateTags tags;
};

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("LetterTemplate", text);
}

// A tag's name and, after the first "|", its default.
struct Tag
{
    QString name;
    std::optional<QString> fallback;
};

Tag splitTag(const QString &text)
{
    const qsizetype bar = text.indexOf(u'|');
    if (bar < 0)
        return { text.trimmed(), std::nullopt };
    return { text.left(bar).trimmed(), text.mid(bar + 1).trimmed() };
}

// Answers Mustache's look-ups; the section stack is ignored, every name is
// looked up among the recipient's fields, so a section cannot bring other
// data into reach.
class LookupContext : public mustache::basic_context<std::string>
{
public:
    using Lookup = std::function<std::optional<std::string>(const std::string &tag)>;

    explicit LookupContext(Lookup lookup)
        : m_lookup(std::move(lookup))
    { }

    void push(const mustache::data *) override { }
    void pop() override { }

    const mustache::data *get(const std::string &name) const override
    {
        std::optional<std::string> value = m_lookup(name);
        if (!value)
            return nullptr;
        return &m_values.emplace_back(std::move(*value));
    }

    // Partials are refused when the text is read.
    const mustache::data *get_partial(const std::string &) const override { return nullptr; }

private:
    Lookup m_lookup;
    // A deque keeps the addresses handed out valid while more are added.
    mutable std::deque<mustache::data> m_values;
};

QString escapeHtml(const QString &value)
{
    return value.toHtmlEscaped().replace(u'\'', u"&#39;"_s);
}

// A subject is one header line: no value may break it or hide characters in it.
QString flattenForSubject(const QString &value)
{
    QString flat;
    flat.reserve(value.size());
    bool lastWasBreak = false;
    for (QChar c : value) {
        const QChar::Category category = c.category();
        const bool isBreak = category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph;
        if (isBreak) {
            if (!lastWasBreak)
                flat += u' ';
        } else {
            flat += c;
        }
        lastWasBreak = isBreak;
    }
    return flat;
}

bool startsWithScheme(const QString &text)
{
    return text.startsWith(u"https://"_s, Qt::CaseInsensitive)
        || text.startsWith(u"mailto:"_s, Qt::CaseInsensitive);
}

// A value inside a URL stands for itself: no character of it may end the
// address, start the query, add a parameter or a recipient, or fold the
// header. A whole link from a table column, where the text itself names no
// scheme, is the URL rather than a part of it; it is only made one line, and
// the letter's own check refuses it when unsafe.
QString forUrl(const QString &value, const QString &text)
{
    const bool https = text.startsWith(u"https://"_s, Qt::CaseInsensitive);
    if (!startsWithScheme(text) && startsWithScheme(value))
        return flattenForSubject(value);
    const QByteArray kept = https ? QByteArray("-._~") : QByteArray("-._~@!$'*+");
    return QString::fromLatin1(value.toUtf8().toPercentEncoding(kept));
}

QString syntaxError(const std::string &message, LetterTemplate::Kind kind)
{
    const QString where = kind == LetterTemplate::Kind::Subject ? tr("теме письма")
        : kind == LetterTemplate::Kind::Url                     ? tr("адресе для отписки")
                                                                : tr("тексте письма");
    if (message.rfind("Unclosed tag", 0) == 0) {
        return tr("В %1 есть «{{» без закрывающих «}}». Закройте поле подстановки, например {{Имя}}, "
                  "или уберите лишние скобки.")
            .arg(where);
    }
    if (message.find("section") != std::string::npos) {
        return tr("В %1 раздел {{#…}} не закрыт парным {{/…}} или закрыт не тем именем. Поставьте пару "
                  "или уберите раздел.")
            .arg(where);
    }
    return tr("В %1 ошибка в полях подстановки. Проверьте, что каждое поле записано как {{Имя}} или "
              "{{Имя|значение}}.")
        .arg(where);
}

} // namespace

LetterTemplate::LetterTemplate() = default;

LetterTemplate LetterTemplate::parse(const QString &text, Kind kind, QString *error)
{
    LetterTemplate result;
    result.m_text = text;
    result.m_kind = kind;
    if (!text.contains(u"{{"_s))
        return result;

    auto compiled = std::make_shared<Compiled>(text.toStdString());
    if (!compiled->engine.is_valid()) {
        result.m_valid = false;
        if (error)
            *error = syntaxError(compiled->engine.error_message(), kind);
        return result;
    }

    // Mustache keeps its tags to itself; they are read once more here, with
    // the sections around each, for the list of names and for missing().
    compiled->tags = TemplateTags::read(text.toStdString());
    QList<Placeholder> seen;
    for (const TemplateTags::Tag &tag : compiled->tags.tags()) {
        if (tag.kind == TemplateTags::Kind::Partial) {
            result.m_valid = false;
            if (error) {
                *error = tr("Вставки вида {{>%1}} не поддерживаются. Уберите их или замените полем {{Имя}}.")
                             .arg(tag.name);
            }
            return result;
        }
        const Tag parsed = splitTag(tag.name);
        if (!parsed.name.isEmpty())
            seen.append({ parsed.name, parsed.fallback.has_value() });
    }

    // One record per name and default-ness, in order of first appearance.
    for (const Placeholder &placeholder : std::as_const(seen)) {
        const bool known = std::any_of(
            result.m_placeholders.cbegin(), result.m_placeholders.cend(), [&](const Placeholder &p) {
                return p.hasDefault == placeholder.hasDefault
                    && p.name.compare(placeholder.name, Qt::CaseInsensitive) == 0;
            });
        if (!known)
            result.m_placeholders.append(placeholder);
    }
    result.m_compiled = std::move(compiled);
    return result;
}

QStringList LetterTemplate::placeholders() const
{
    QStringList names;
    for (const Placeholder &placeholder : m_placeholders) {
        if (!names.contains(placeholder.name, Qt::CaseInsensitive))
            names.append(placeholder.name);
    }
    return names;
}

QString LetterTemplate::render(const MergeFields &fields) const
{
    if (!m_compiled || !m_valid)
        return m_text;

    LookupContext context([&](const std::string &tag) -> std::optional<std::string> {
        const Tag parsed = splitTag(QString::fromStdString(tag));
        if (const std::optional<QString> value = fields.value(parsed.name)) {
            switch (m_kind) {
            case Kind::Html:
                return escapeHtml(*value).toStdString();
            case Kind::Subject:
                return flattenForSubject(*value).toStdString();
            case Kind::PlainText:
                return value->toStdString();
            case Kind::Url:
                return forUrl(*value, m_text).toStdString();
            }
        }
        // The default is part of the letter as its author wrote it; in a URL
        // it is a value like any other.
        if (parsed.fallback) {
            const QString fallback = m_kind == Kind::Subject ? flattenForSubject(*parsed.fallback)
                : m_kind == Kind::Url                        ? forUrl(*parsed.fallback, m_text)
                                                             : *parsed.fallback;
            return fallback.toStdString();
        }
        return std::nullopt;
    });
    return QString::fromStdString(m_compiled->engine.render(context));
}

QStringList LetterTemplate::missing(const MergeFields &fields) const
{
    QStringList names;
    if (!m_compiled || !m_valid)
        return names;
    const QList<TemplateTags::Tag> &tags = m_compiled->tags.tags();
    // Whether each tag's name has a value (or a default) for these fields,
    // worked out when first needed.
    QList<signed char> filled(tags.size(), -1);
    const auto isFilled = [&](qsizetype index) {
        if (filled[index] < 0) {
            const Tag parsed = splitTag(tags[index].name);
            filled[index] = parsed.fallback || fields.value(parsed.name) ? 1 : 0;
        }
        return filled[index] == 1;
    };
    for (qsizetype i = 0; i < tags.size(); ++i) {
        const TemplateTags::Tag &tag = tags[i];
        if (tag.kind != TemplateTags::Kind::Variable)
            continue;
        // Only a placeholder this recipient's letter shows can be missing.
        const bool shown = std::all_of(tag.enclosing.cbegin(), tag.enclosing.cend(), [&](int section) {
            return (tags[section].kind == TemplateTags::Kind::Section) == isFilled(section);
        });
        if (!shown || isFilled(i))
            continue;
        const QString name = splitTag(tag.name).name;
        if (!name.isEmpty() && !names.contains(name, Qt::CaseInsensitive))
            names.append(name);
    }
    return names;
}
