// SPDX-License-Identifier: GPL-3.0-or-later
#include "LetterTemplate.h"
#include "MergeCheck.h"

#include <QTest>

using namespace Qt::StringLiterals;

using Columns = QMap<QString, QString>;

// Parses letter templates and checks what they render, which fields they name and which of those a
// recipient cannot fill. A template is parsed for a kind of text, and the kind decides how values
// are escaped; MergeFields joins a recipient's entry with the columns of the table. The
// table-driven tests pair a _data slot with the slot that fetches its rows. The last ones pass
// several templates and recipients to MergeCheck, whose verdict has to agree with what
// LetterTemplate::missing() says of a single letter.
class TestLetterTemplate : public QObject
{
    Q_OBJECT

private slots:
    void renders_data();
    void renders();
    void refusesBrokenSyntax_data();
    void refusesBrokenSyntax();
    void listsPlaceholders();
    void reportsMissing();
    void missingFollowsSections_data();
    void missingFollowsSections();
    void checkNamesFirstRecipientWithoutValues();
    void checkPassesWhenEverythingIsFilled();
    void checkSaysWhereTheFieldsAre_data();
    void checkSaysWhereTheFieldsAre();
};

void TestLetterTemplate::renders_data()
{
    QTest::addColumn<LetterTemplate::Kind>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<Columns>("columns");
    QTest::addColumn<QString>("expected");

    using K = LetterTemplate::Kind;
    // An address with the name in square brackets. MergeFields::forEntry() takes both fields from
    // it, so rows with no columns can still fill name and address.
    const QString ivan = u"ivan@example.ru[Иван Петров]"_s;
    const Columns city { { u"Город"_s, u"Москва"_s } };
    const Columns markup { { u"Компания"_s, u"<b>&\"Рога\"</b>"_s } };

    QTest::newRow("column, case ignored")
        << K::PlainText << u"Привет из {{ГОРОД}}!"_s << ivan << city << u"Привет из Москва!"_s;
    // The name goes by a Russian and an English field name, and both are filled from the entry
    // when the table has no such column.
    QTest::newRow("name from the entry")
        << K::PlainText << u"{{Имя}} / {{name}}"_s << ivan << Columns() << u"Иван Петров / Иван Петров"_s;
    // A column of the table wins over the name in the entry.
    QTest::newRow("name column before the entry's name")
        << K::PlainText << u"{{имя}}"_s << ivan << Columns { { u"Имя"_s, u"Ваня"_s } } << u"Ваня"_s;
    // The address has two field names as well, and blanks inside the braces do not count.
    QTest::newRow("address") << K::PlainText << u"{{email}} {{ Адрес }}"_s << ivan << Columns()
                             << u"ivan@example.ru ivan@example.ru"_s;
    QTest::newRow("default stands in") << K::PlainText << u"Уважаемый {{Имя|коллега}}"_s
                                       << u"anon@example.ru"_s << Columns() << u"Уважаемый коллега"_s;
    // A value of nothing but blanks counts as empty, so the default takes its place.
    QTest::newRow("default for an empty value") << K::PlainText << u"{{Город|ваш город}}"_s << ivan
                                                << Columns { { u"Город"_s, u" "_s } } << u"ваш город"_s;
    QTest::newRow("value before default")
        << K::PlainText << u"{{Город|где-то}}"_s << ivan << city << u"Москва"_s;
    // The placeholder vanishes without a trace. Rendering does not complain; finding such gaps
    // beforehand is the job of missing() and MergeCheck.
    QTest::newRow("no value, no default") << K::PlainText << u"a{{Отдел}}b"_s << ivan << city << u"ab"_s;
    QTest::newRow("plain text takes values as they are")
        << K::PlainText << u"{{Компания}}"_s << ivan << markup << u"<b>&\"Рога\"</b>"_s;
    // Values are put in once and not parsed again, so braces in a recipient's data can neither
    // pull in another field nor count as a partial.
    QTest::newRow("a value is never read as a placeholder")
        << K::PlainText << u"{{Заметка}}"_s << ivan << Columns { { u"Заметка"_s, u"{{email}} {{>x}}"_s } }
        << u"{{email}} {{>x}}"_s;

    const QString escaped = u"&lt;b&gt;&amp;&quot;Рога&quot;&lt;/b&gt;"_s;
    QTest::newRow("html escapes") << K::Html << u"<p>{{Компания}}</p>"_s << ivan << markup
                                  << u"<p>"_s + escaped + u"</p>"_s;
    // In Mustache, triple braces and the ampersand tag of the next row ask for the raw value. Here
    // they must not, or a column could bring markup into the letter.
    QTest::newRow("html triple braces still escape")
        << K::Html << u"{{{Компания}}}"_s << ivan << markup << escaped;
    QTest::newRow("html ampersand tag still escapes")
        << K::Html << u"{{& Компания}}"_s << ivan << markup << escaped;
    // Escaping holds inside a section too, even with triple braces. The inverted section shows its
    // text because the field has no value.
    QTest::newRow("html section cannot unescape")
        << K::Html << u"{{#Компания}}[{{{Компания}}}]{{/Компания}}{{^Отдел}}нет{{/Отдел}}"_s << ivan << markup
        << u"["_s + escaped + u"]нет"_s;
    // A default belongs to the template, not to the data, so its entities stay as they are and are
    // not escaped a second time.
    QTest::newRow("html default kept as written")
        << K::Html << u"{{Должность|&laquo;друг&raquo;}}"_s << ivan << Columns() << u"&laquo;друг&raquo;"_s;

    // A line break in a subject would start a new header. Each run of line breaks and other
    // control blanks becomes one space: CR LF gives one, U+2028 with U+0085 gives one, and the tab
    // gives one.
    QTest::newRow("subject value cannot add a line")
        << K::Subject << u"Заказ: {{Имя}}"_s << ivan
        << Columns { { u"Имя"_s, u"Иван\r\nBcc: all@example.ru\u2028\u0085x\ty"_s } }
        << u"Заказ: Иван Bcc: all@example.ru x y"_s;

    // An unsubscribe address: a value stays one value of the URL.
    const QString tagged = u"user+tag@gmail.com[O'Brien & Co]"_s;
    const Columns query { { u"id"_s, u"42&x=1#top?a=%41/..;"_s } };
    // The plus sign has to be encoded as well, since many servers read a bare "+" in a query as a
    // blank.
    QTest::newRow("https: address percent-encoded")
        << K::Url << u"https://example.ru/unsub?e={{email}}"_s << tagged << Columns()
        << u"https://example.ru/unsub?e=user%2Btag%40gmail.com"_s;
    // "&", "=" and "#" would otherwise end the value or add a parameter. A percent sign is encoded
    // itself, so "%41" becomes "%2541" and reaches the server as it was written.
    QTest::newRow("https: no parameter added")
        << K::Url << u"https://example.ru/u?id={{id}}&e={{email}}"_s << ivan << query
        << u"https://example.ru/u?id=42%26x%3D1%23top%3Fa%3D%2541%2F..%3B&e=ivan%40example.ru"_s;
    QTest::newRow("https: cyrillic name and spaces")
        << K::Url << u"https://example.ru/u/{{Имя}}"_s << tagged << Columns()
        << u"https://example.ru/u/O%27Brien%20%26%20Co"_s;
    // The slash and the at sign are encoded, so the value can neither end the host part early nor
    // turn its beginning into a user name.
    QTest::newRow("https: value cannot move the host")
        << K::Url << u"https://{{Домен}}/u"_s << ivan
        << Columns { { u"Домен"_s, u"evil.test/x@example.ru"_s } }
        << u"https://evil.test%2Fx%40example.ru/u"_s;
    // Unlike in HTML, a default is encoded like a value here, as its blanks and Cyrillic letters
    // could not stand in the address as they are.
    QTest::newRow("https: default encoded too")
        << K::Url << u"https://example.ru/u?c={{Город|без города}}"_s << ivan << Columns()
        << u"https://example.ru/u?c=%D0%B1%D0%B5%D0%B7%20%D0%B3%D0%BE%D1%80%D0%BE%D0%B4%D0%B0"_s;
    // In a mailto: link "+" and "@" keep their plain form, where the https: row above turns the
    // same address into user%2Btag%40gmail.com.
    QTest::newRow("mailto: the address stays an address")
        << K::Url << u"mailto:unsub@example.ru?subject={{email}}"_s << tagged << Columns()
        << u"mailto:unsub@example.ru?subject=user+tag@gmail.com"_s;
    // "&" and "=" are encoded, so no bcc field appears, and so is the comma, which would separate
    // two addresses. "@" stays readable.
    QTest::newRow("mailto: no header or recipient added")
        << K::Url << u"mailto:unsub@example.ru?subject={{id}}"_s << ivan
        << Columns { { u"id"_s, u"x&bcc=all@example.ru,b@example.ru"_s } }
        << u"mailto:unsub@example.ru?subject=x%26bcc%3Dall@example.ru%2Cb@example.ru"_s;
    // The template is the placeholder alone and its value is an address, not a link. It is encoded
    // as for mailto:, with "@" kept and the characters that have a meaning in a URL replaced.
    QTest::newRow("bare address from the entry") << K::Url << u"{{email}}"_s << u"a&b=c?d%e/f#g@example.com"_s
                                                 << Columns() << u"a%26b%3Dc%3Fd%25e%2Ff%23g@example.com"_s;
    // When the whole template is one placeholder and the column holds a complete link, the link
    // passes unchanged. Encoding it would break its own "?", "=" and "&".
    QTest::newRow("whole link from a column")
        << K::Url << u"{{Ссылка}}"_s << ivan
        << Columns { { u"Ссылка"_s, u"https://example.ru/u?id=7&t=x"_s } }
        << u"https://example.ru/u?id=7&t=x"_s;
    // Even a link taken whole must not start a new header line, so CR LF becomes a space.
    QTest::newRow("whole link still one line")
        << K::Url << u"{{Ссылка}}"_s << ivan
        << Columns { { u"Ссылка"_s, u"https://example.ru/u\r\nBcc: all@example.ru"_s } }
        << u"https://example.ru/u Bcc: all@example.ru"_s;

    // Letters without placeholders, lone braces and "}}" included, pass untouched.
    const QString noPlaceholders = u"<style>p { color: red; }</style>\r\n<p>{ } }} {x}\n\n  </p>\r\n"_s;
    QTest::newRow("html without placeholders")
        << K::Html << noPlaceholders << ivan << markup << noPlaceholders;
    QTest::newRow("subject without placeholders")
        << K::Subject << u"Скидки {50%}"_s << ivan << markup << u"Скидки {50%}"_s;
    // Single braces are no tags. They stay beside the value, and so do the CRLF, the blanks and
    // the stray "}}" after it.
    QTest::newRow("lone braces around a placeholder keep their place")
        << K::PlainText << u"{ {{Город}} }\r\n  }}\n"_s << ivan << city << u"{ Москва }\r\n  }}\n"_s;
    // The two sections exclude each other, so exactly one of the texts appears for a recipient.
    const QString sections = u"Привет{{#Город}} из {{Город}}{{/Город}}{{^Город}} издалека{{/Город}}!"_s;
    QTest::newRow("section with a value")
        << K::PlainText << sections << ivan << city << u"Привет из Москва!"_s;
    // Sections judge emptiness as defaults do: a column with a single blank opens the inverted
    // one.
    QTest::newRow("inverted section for an empty value")
        << K::PlainText << sections << ivan << Columns { { u"Город"_s, u" "_s } } << u"Привет издалека!"_s;
    QTest::newRow("inverted section without the column")
        << K::Html << sections << ivan << Columns() << u"Привет издалека!"_s;
}

void TestLetterTemplate::renders()
{
    QFETCH(LetterTemplate::Kind, kind);
    QFETCH(QString, text);
    QFETCH(QString, entry);
    QFETCH(Columns, columns);
    QFETCH(QString, expected);

    QString error;
    const LetterTemplate letter = LetterTemplate::parse(text, kind, &error);
    QVERIFY2(letter.isValid(), qPrintable(error));
    // The entry and the columns are joined only here, so one parsed template could serve many
    // recipients.
    QCOMPARE(letter.render(MergeFields::forEntry(entry, columns)), expected);
}

void TestLetterTemplate::refusesBrokenSyntax_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("unclosed tag") << u"Привет, {{Имя"_s;
    QTest::newRow("unclosed section") << u"{{#Город}}из {{Город}}"_s;
    // Partials would pull in another template. They are refused when parsing, not left out when
    // rendering.
    QTest::newRow("partial") << u"{{> шапка}}"_s;
}

void TestLetterTemplate::refusesBrokenSyntax()
{
    QFETCH(QString, text);
    QString error;
    const LetterTemplate letter = LetterTemplate::parse(text, LetterTemplate::Kind::Html, &error);
    QVERIFY(!letter.isValid());
    QVERIFY(!error.isEmpty());
    // An invalid template gives back its source text, so a caller that overlooks isValid() gets
    // the letter unfilled, not empty.
    QCOMPARE(letter.render(MergeFields::forEntry(u"a@example.ru"_s)), text);
}

void TestLetterTemplate::listsPlaceholders()
{
    const LetterTemplate letter = LetterTemplate::parse(
        u"{{Имя}} {{город|x}} {{ИМЯ}} {{#Компания}}{{Город}}{{/Компания}} {{^Отдел}}{{Должность}}{{/Отдел}}"_s,
        LetterTemplate::Kind::Html);
    QVERIFY(letter.isValid());
    // Names come in the order of their first use and in the spelling used there. {{ИМЯ}} and the
    // later {{Город}} are duplicates apart from case, and the names of sections count too.
    QCOMPARE(letter.placeholders(),
        (QStringList { u"Имя"_s, u"город"_s, u"Компания"_s, u"Отдел"_s, u"Должность"_s }));
}

void TestLetterTemplate::reportsMissing()
{
    const LetterTemplate letter = LetterTemplate::parse(
        u"{{Имя}}, {{Город}} {{Отдел|—}} {{город|x}} {{email}}"_s, LetterTemplate::Kind::PlainText);
    // The department has a default and the address comes from the entry, so neither is missing.
    // The city is missing even though one of its two uses has a default, because the other has
    // none.
    QCOMPARE(
        letter.missing(MergeFields::forEntry(u"a@example.ru"_s)), (QStringList { u"Имя"_s, u"Город"_s }));
    // The name now comes from the entry and the city from a column in other letter case, so
    // nothing is left to report.
    QCOMPARE(letter.missing(MergeFields::forEntry(u"a@example.ru[Аня]"_s, { { u"ГОРОД"_s, u"Омск"_s } })),
        QStringList());
}

void TestLetterTemplate::missingFollowsSections_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Columns>("columns");
    QTest::addColumn<QStringList>("missing");

    const Columns none;
    const Columns city { { u"Город"_s, u"Омск"_s } };
    // The section is shown only when the field has a value, so inside it the field cannot be
    // missing. This is how a template makes a field optional.
    QTest::newRow("own section, empty") << u"{{#Город}} из {{Город}}{{/Город}}"_s << none << QStringList();
    QTest::newRow("own section, filled") << u"{{#Город}} из {{Город}}{{/Город}}"_s << city << QStringList();
    QTest::newRow("own section, other case and spaces")
        << u"{{# город }} из {{ГОРОД}}{{/ город }}"_s << none << QStringList();
    QTest::newRow("default") << u"из {{Город|вашего города}}"_s << none << QStringList();
    QTest::newRow("inverted section for the empty case")
        << u"{{^Город}}из вашего города{{/Город}}"_s << none << QStringList();
    // The section's own field is filled and its text is shown, so the other field in it is really
    // needed. In the next row the section stays hidden and the same field is not missed.
    QTest::newRow("another field inside a shown section")
        << u"{{#Город}}{{Отдел}}{{/Город}}"_s << city << QStringList { u"Отдел"_s };
    QTest::newRow("another field inside a hidden section")
        << u"{{#Город}}{{Отдел}}{{/Город}}"_s << none << QStringList();
    // The inverted section is shown just when the field is empty, so a placeholder for that field
    // inside it can never be filled.
    QTest::newRow("the field inside its own inverted section")
        << u"{{^Город}}{{Город}}{{/Город}}"_s << none << QStringList { u"Город"_s };
    // Being guarded in one place does not excuse the use in another, where the letter would show a
    // gap.
    QTest::newRow("outside its section too")
        << u"{{#Город}}{{Город}}{{/Город}} {{Город}}"_s << none << QStringList { u"Город"_s };
    // The city opens the outer section, but the inner one stays shut for want of a department.
    // Only the position, which stands between the two closing tags, is both shown and empty.
    QTest::newRow("nested sections")
        << u"{{#Город}}{{#Отдел}}{{Отдел}} {{Город}}{{/Отдел}}{{Должность}}{{/Город}}"_s << city
        << QStringList { u"Должность"_s };
    // After the delimiters change, sections and placeholders must still be recognised, or the
    // department after them would be overlooked.
    QTest::newRow("changed delimiters")
        << u"{{=<% %>=}}<%#Город%><%Город%><%/Город%> <%Отдел%>"_s << none << QStringList { u"Отдел"_s };
    // Both raw forms count as ordinary placeholders: covered by the section inside it, reported as
    // missing outside.
    QTest::newRow("triple braces and ampersand")
        << u"{{#Город}}{{{Город}}}{{&Город}}{{/Город}}{{{Отдел}}}"_s << none << QStringList { u"Отдел"_s };
}

void TestLetterTemplate::missingFollowsSections()
{
    QFETCH(QString, text);
    QFETCH(Columns, columns);
    QFETCH(QStringList, missing);
    QString error;
    const LetterTemplate letter = LetterTemplate::parse(text, LetterTemplate::Kind::Html, &error);
    QVERIFY2(letter.isValid(), qPrintable(error));
    // The entry has no name in brackets, so only the row's columns can fill the fields used in
    // these templates.
    const MergeFields fields = MergeFields::forEntry(u"a@example.ru"_s, columns);
    QCOMPARE(letter.missing(fields), missing);
    // What the check calls missing is exactly what the letter would leave out.
    QCOMPARE(MergeCheck::check({ letter }, { fields }).ok(), missing.isEmpty());
}

void TestLetterTemplate::checkNamesFirstRecipientWithoutValues()
{
    const QList<LetterTemplate> templates {
        LetterTemplate::parse(u"Для {{Имя|вас}}"_s, LetterTemplate::Kind::Subject),
        LetterTemplate::parse(u"<p>{{Город}}, {{Отдел}}</p>"_s, LetterTemplate::Kind::Html),
    };
    // The first recipient has both fields, the second lacks the city and the third lacks both. The
    // check therefore has to go past the first one to find a gap.
    const QList<MergeFields> recipients {
        MergeFields::forEntry(u"ivan@example.ru"_s, { { u"Город"_s, u"Москва"_s }, { u"Отдел"_s, u"1"_s } }),
        MergeFields::forEntry(u"petr@example.ru"_s, { { u"Отдел"_s, u"2"_s } }),
        MergeFields::forEntry(u"olga@example.ru"_s),
    };
    const MergeCheck check = MergeCheck::check(templates, recipients);
    QVERIFY(!check.ok());
    // Gathered over all recipients: the second lacks only the city, and the department comes from
    // the third.
    QCOMPARE(check.missing(), (QStringList { u"Город"_s, u"Отдел"_s }));
    // Counted from 0, so this is the second recipient, the first one with a gap.
    QCOMPARE(check.firstRecipient(), 1);
    QCOMPARE(check.firstAddress(), u"petr@example.ru"_s);
    const QString message = check.message();
    QVERIFY2(message.contains(u"{{Город}}, {{Отдел}}"_s), qPrintable(message));
    QVERIFY2(message.contains(u"petr@example.ru"_s), qPrintable(message));
    // The message also shows the remedy, a default written after a bar, with a field that is
    // really missing as its example.
    QVERIFY2(message.contains(u"{{Город|…}}"_s), qPrintable(message));
}

void TestLetterTemplate::checkPassesWhenEverythingIsFilled()
{
    const QList<LetterTemplate> templates {
        LetterTemplate::parse(u"{{Имя}}: {{Город|где-нибудь}}"_s, LetterTemplate::Kind::Subject),
        LetterTemplate::parse(u"Без полей"_s, LetterTemplate::Kind::PlainText),
    };
    const MergeCheck check = MergeCheck::check(templates, { MergeFields::forEntry(u"a@example.ru[Аня]"_s) });
    QVERIFY(check.ok());
    // With nothing missing there is no recipient to name, and -1 stands for none.
    QCOMPARE(check.firstRecipient(), -1);
    QVERIFY(check.message().isEmpty());
}

void TestLetterTemplate::checkSaysWhereTheFieldsAre_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("where");
    QTest::newRow("subject") << u"Для {{Должность}}"_s << u"Текст"_s << u"В теме письма есть поля"_s;
    QTest::newRow("letter") << u"Новости"_s << u"Для {{Должность}}"_s << u"В тексте письма есть поля"_s;
    QTest::newRow("both") << u"{{Город}}"_s << u"Для {{Должность}}"_s
                          << u"В теме письма и тексте письма есть поля"_s;
}

// A field missing from the subject is looked for in the subject, not in the text.
void TestLetterTemplate::checkSaysWhereTheFieldsAre()
{
    QFETCH(QString, subject);
    QFETCH(QString, body);
    QFETCH(QString, where);
    const QList<LetterTemplate> templates {
        LetterTemplate::parse(subject, LetterTemplate::Kind::Subject),
        LetterTemplate::parse(body, LetterTemplate::Kind::PlainText),
    };
    const QString message
        = MergeCheck::check(templates, { MergeFields::forEntry(u"a@example.ru"_s) }).message();
    // The opening must be followed directly by the list of fields in braces. This ties the named
    // place, subject or text or both, to fields that are missing there.
    QVERIFY2(message.startsWith(where + u", которые нечем заполнить: {{"_s), qPrintable(message));
}

QTEST_GUILESS_MAIN(TestLetterTemplate)
#include "TestLetterTemplate.moc"
