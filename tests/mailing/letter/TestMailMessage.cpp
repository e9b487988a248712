// SPDX-License-Identifier: GPL-3.0-or-later
#include "EncodedAttachmentCache.h"
#include "EngineSettings.h"
#include "LetterForRecipient.h"
#include "MailMessage.h"
#include "ParsedLetter.h"
#include "SendToRecipient.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Splits at LF only, so the CR of each CR LF stays at the end of its line. The length checks in
// the tests count it: a limit of 998 is written as 999, 78 as 79 and 76 as 77.
QList<QByteArray> lines(const QByteArray &wire)
{
    return wire.split('\n');
}

// Names of the top-level header fields, in order.
QList<QByteArray> headerNames(const QByteArray &wire)
{
    QList<QByteArray> names;
    // The cut falls two bytes into the blank-line separator, so the last header line keeps its CR
    // LF and the body is never looked at. A folded field counts once: "Subject: a", then a line "
    // b", gives the single name Subject, because a continuation line starts with a space or a tab.
    for (const QByteArray &line : lines(wire.left(wire.indexOf("\r\n\r\n") + 2))) {
        if (line.isEmpty() || line.startsWith(' ') || line.startsWith('\t') || line == "\r")
            continue;
        names.append(line.left(line.indexOf(':')));
    }
    return names;
}

QByteArray headerBlock(const QByteArray &wire)
{
    // The four added bytes take in the CR LF of the last field and the blank line after it.
    // MailMessage::headerSize() is compared with the size of this block, so the two must agree on
    // counting the blank line as header.
    return wire.left(wire.indexOf("\r\n\r\n") + 4);
}

QByteArray render(MailMessage &message)
{
    // Adds the recipient and the sender itself, so the caller sets just the text, the subject and
    // the files beforehand. A second call on one message, as in structure(), adds the same
    // recipient again. On failure the result is empty, and the callers' checks on the parsed or
    // compared letter then fail.
    if (!message.addRecipient(u"to@example.test"_s, QString())
        || !message.setFrom(u"from@example.test"_s, QString()) || !message.render())
        return {};
    return message.wireBytes();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // WriteOnly truncates a file that is already there, which changedAttachmentIsEncodedAgain()
    // uses to replace contents under the same path. A short write counts as failure. The QFile
    // closes on return, so the bytes are flushed before a message opens the file.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The letter with what differs from one rendering to the next - the date,
// the message id and the random boundaries - replaced by fixed names.
QByteArray withoutVariables(const QByteArray &wire)
{
    // The break put in front lets the pattern below match a Date or Message-Id on the very first
    // line too. It stays in the result, so compare only two letters that both went through here.
    // Latin-1 maps each byte to one character and back, so nothing else changes.
    QString text = u"\r\n"_s + QString::fromLatin1(wire);
    text.replace(QRegularExpression(u"\r\n(Date|Message-Id): [^\r]*"_s), u"\r\n\\1: -"_s);
    QStringList boundaries;
    // Boundaries are numbered in the order the letter declares them: the outer multipart becomes
    // boundary-0, one nested in it boundary-1. The replacement covers the declaration and the
    // delimiter lines alike, so two letters compare equal only if their nesting matches. A letter
    // of a single text part has no boundary and passes unchanged.
    QRegularExpressionMatchIterator it = QRegularExpression(u"boundary=\"([^\"]+)\""_s).globalMatch(text);
    while (it.hasNext())
        boundaries.append(it.next().captured(1));
    for (qsizetype i = 0; i < boundaries.size(); ++i)
        text.replace(boundaries.at(i), u"boundary-%1"_s.arg(i));
    return text.toLatin1();
}

// Bytes that base64 into every value of a line, with the length given.
QByteArray binaryFile(qsizetype length, int seed)
{
    // The array may start uninitialized because the loop writes each byte. 131 is odd, so i * 131
    // runs through all 256 values before repeating, and i / 251 shifts the pattern so that blocks
    // differ. For seed 1, byte 0 is 7 and byte 1 is 138. Seeds 1 and 2 differ by 7 at every
    // position, so two files of equal length share no byte at the same place.
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = char((i * 131 + seed * 7 + i / 251) % 256);
    return bytes;
}

// The letter of the tests below with these attachments, rendered by message.
QByteArray composed(MailMessage &message, const QStringList &attachments, bool html, QString *error = nullptr)
{
    // Clearing first lets one message be composed again and again without gathering recipients or
    // files from the previous letter. An empty result means failure. The error text is filled by
    // setBody() or addAttachment(); a failure inside render() leaves it untouched, since that
    // helper takes no error pointer.
    message.clear();
    message.setSubject(u"Отчёт"_s);
    if (!message.setBody(html ? u"<p>Привет, <b>мир</b></p>"_s : u"Привет\n.точка"_s, html, QString(), error))
        return {};
    for (const QString &path : attachments) {
        if (!message.addAttachment(path, error))
            return {};
    }
    return render(message);
}

} // namespace

// Checks the bytes a MailMessage produces. A test sets the text, the addresses and the files,
// renders, and then examines wireBytes() directly or reads them back through ParsedLetter. Two
// tests go through LetterForRecipient and ComposeForRecipient instead, to cover merged values.
// QTest runs a slot once for each row of its _data partner, and QFETCH needs the column's exact
// name and type. The class has no fields: messages and temporary folders are local to a test, so
// tests can run alone or in any order.
class TestMailMessage : public QObject
{
    Q_OBJECT

private slots:
    void wireForm_data()
    {
        // The charset column states the rule for text parts: windows-1251 when it can hold the
        // whole text, utf-8 otherwise. ASCII and empty texts therefore expect windows-1251 as
        // well, while ü, ß or an emoji forces utf-8.
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QByteArray>("textCharset");

        QTest::newRow("cyrillic") << u"Привет"_s << u"Строка\nвторая\r\nтретья\rчетвёртая"_s
                                  << QByteArray("windows-1251");
        QTest::newRow("outside 1251") << u"Grüße 😀"_s << u"Grüße\nи 😀"_s << QByteArray("utf-8");
        QTest::newRow("ascii") << u"Hello"_s << u"Plain text\n.starts with a dot"_s
                               << QByteArray("windows-1251");
        // Both the subject and the two body lines are far beyond the 998 characters a mail line
        // may have, so the letter passes only if they are broken up by folding or by the transfer
        // encoding.
        QTest::newRow("long lines") << QString(2000, u'x')
                                    << QString(5000, u'ж') + u"\n"_s + QString(5000, u'a')
                                    << QByteArray("windows-1251");
        QTest::newRow("empty") << QString() << QString() << QByteArray("windows-1251");
    }
    void wireForm()
    {
        QFETCH(QString, subject);
        QFETCH(QString, body);
        QFETCH(QByteArray, textCharset);

        MailMessage message;
        message.setSubject(subject);
        message.setBody(body, false);
        QVERIFY(message.addRecipient(u"to@example.test"_s, u"Получатель"_s));
        QVERIFY(message.setFrom(u"from@example.test"_s, QString()));
        QVERIFY(message.render());
        const QByteArray wire = message.wireBytes();

        QVERIFY(!wire.isEmpty());
        // With each CR LF pair taken out, a CR or LF that remains must have stood alone. The
        // cyrillic row feeds in LF, CR LF and a lone CR, and all three have to leave as CR LF.
        // replace() works in place, hence the copy.
        QCOMPARE(QByteArray(wire).replace("\r\n", "").indexOf('\n'), -1);
        QCOMPARE(QByteArray(wire).replace("\r\n", "").indexOf('\r'), -1);
        for (const QByteArray &line : lines(wire))
            QVERIFY2(line.size() <= 999, line.left(80).constData()); // 998 and the CR
        // No byte above 127 goes out: everything is encoded.
        for (char c : wire)
            QVERIFY(uchar(c) < 0x80);

        QVERIFY2(wire.contains("text/plain; charset=" + textCharset), wire.left(1500).constData());
        QCOMPARE(message.headerSize(), qint64(headerBlock(wire).size()));
        const QList<QByteArray> names = headerNames(wire);
        // The lookup is by exact spelling and ignores order. Additional fields are tolerated here;
        // controlCharactersCannotAddHeaders() is the one that fixes their number.
        for (const char *name :
            { "Date", "From", "To", "Subject", "Message-Id", "MIME-Version", "Content-Type" })
            QVERIFY2(names.contains(name), name);
    }

    void headerWordsUseTheRegisteredCharsetName()
    {
        MailMessage message;
        message.setSubject(u"Тема письма"_s);
        message.setBody(u"x"_s, true);
        QVERIFY(message.addRecipient(u"to@example.test"_s, u"Иван"_s));
        QVERIFY(message.setFrom(u"from@example.test"_s, u"Пётр"_s));
        QVERIFY(message.render());
        const QByteArray head = headerBlock(message.wireBytes());
        // Only the start of each field is compared, which leaves the choice between Q and B
        // encoding and the place of the folds open. What matters is the charset label that a
        // reader uses to decode the word.
        QVERIFY2(head.contains("Subject: =?windows-1251?"), head.constData());
        QVERIFY(head.contains("From: =?windows-1251?"));
        QVERIFY(head.contains("To: =?windows-1251?"));
        QVERIFY(message.wireBytes().contains("text/html; charset=windows-1251"));
    }

    void htmlMetaCharsetTellsTheSentCharset()
    {
        // A page loaded as UTF-8 keeps its tag in the editor; the letter goes
        // out in windows-1251, and the tag must say so too.
        MailMessage message;
        // The markup is pure ASCII, so it fits windows-1251 and the declared utf-8 is not kept
        // merely because the source says so.
        message.setBody(u"<head><meta charset=\"utf-8\"></head><body>Hello</body>"_s, true);
        QVERIFY(message.addRecipient(u"to@example.test"_s, QString()));
        QVERIFY(message.setFrom(u"from@example.test"_s, QString()));
        QVERIFY(message.render());
        const QByteArray wire = message.wireBytes();
        QVERIFY(wire.contains("text/html; charset=windows-1251"));
        // Searching the raw bytes works because this short ASCII markup goes out readable.
        // Quoted-printable would write the equals sign as =3D, and the search would miss the tag.
        QVERIFY2(wire.contains("<meta charset=\"windows-1251\">"), wire.constData());
        // Covers the whole letter, including the plain-text twin and the header, so no part may
        // carry a different charset label.
        QVERIFY(!wire.contains("utf-8"));
    }

    void controlCharactersCannotAddHeaders_data()
    {
        // Each text is used in three places at once: as the subject, as the recipient's name and
        // as the sender's name. The NUL row works because the _s literal takes its length from the
        // array and does not stop at the embedded zero.
        QTest::addColumn<QString>("text");
        QTest::newRow("CR LF") << u"Hi\r\nBcc: victim@example.test"_s;
        QTest::newRow("LF") << u"Hi\nBcc: victim@example.test"_s;
        QTest::newRow("CR") << u"Hi\rBcc: victim@example.test"_s;
        QTest::newRow("NUL") << u"Hi\0\r\nBcc: victim@example.test"_s;
        QTest::newRow("cyrillic CR LF") << u"Привет\r\n\r\nBcc: victim@example.test"_s;
        QTest::newRow("line separator") << u"Hi\u2028Bcc: victim@example.test"_s;
    }
    void controlCharactersCannotAddHeaders()
    {
        QFETCH(QString, text);
        MailMessage message;
        message.setSubject(text);
        message.setBody(u"body"_s, false);
        QVERIFY(message.addRecipient(u"to@example.test"_s, text));
        QVERIFY(message.setFrom(u"from@example.test"_s, text));
        QVERIFY(message.render());
        const QList<QByteArray> names = headerNames(message.wireBytes());
        // Seven is the number of fields wireForm() looks for. Counting them catches an added field
        // under whatever name, not just Bcc.
        QCOMPARE(names.size(), 7);
        QVERIFY(!names.contains("Bcc"));
        QCOMPARE(message.wireBytes().count("Content-Type:"), 1); // the letter, which is its one text part
    }

    // Outside text that looks like encoded-words (a subject, a table value
    // merged into it, names, a file name) reaches the reader as that text,
    // never decoded into line breaks or headers of its own.
    void encodedWordsInOutsideTextStayText_data()
    {
        QTest::addColumn<QString>("text");
        // What the reader must show: controls are spaces.
        QTest::addColumn<QString>("shown");
        const QString q = u"=?utf-8?q?a=0D=0ABcc:_victim@example.test?="_s;
        QTest::newRow("q word with CR LF") << q << q;
        const QString b = u"=?utf-8?b?%1?="_s.arg(
            QString::fromLatin1(QByteArray("x\r\nBcc: victim@example.test\r\n\r\nbody").toBase64()));
        QTest::newRow("b word with CR LF") << b << b;
        const QString inside = u"Счёт =?UTF-8?Q?=0D=0ABcc:_victim@example.test?= за май"_s;
        QTest::newRow("word among cyrillic words") << inside << inside;
        const QString cp1251 = u"=?windows-1251?Q?=0D=0ABcc:_victim@example.test?="_s;
        QTest::newRow("windows-1251 word") << cp1251 << cp1251;
        const QString emoji = u"😀 =?utf-8?q?=0A=0ABcc:_victim@example.test?="_s;
        QTest::newRow("outside windows-1251") << emoji << emoji;
        // These words touch ordinary letters on both sides. The row covers text in which an
        // encoded-word cannot be found by splitting at spaces.
        const QString touching = u"a=?utf-8?q?=0D=0A?=b=?iso-8859-1?b?DQo=?=c"_s;
        QTest::newRow("words touching text") << touching << touching;
        QStringList longText;
        // Twelve repeats make a text too long for one header line, so it has to be spread over
        // several encoded-words. The number in each repeat makes a lost or swapped piece visible.
        for (int i = 0; i < 12; ++i)
            longText << u"=?utf-8?q?=0D=0ABcc:_v%1@example.test?= Привет"_s.arg(i);
        QTest::newRow("long") << longText.join(u' ') << longText.join(u' ');
        // The one row whose two columns differ: the raw LF is shown as a single space, while the
        // encoded-word after it stays literal.
        QTest::newRow("raw line break and a word") << u"Тема\nBcc: v@example.test =?utf-8?q?=0D=0A?="_s
                                                   << u"Тема Bcc: v@example.test =?utf-8?q?=0D=0A?="_s;
        QTest::newRow("plain text") << u"Отчёт за май"_s << u"Отчёт за май"_s;
    }
    void encodedWordsInOutsideTextStayText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A file name has at most 255 bytes.
        const QString attachment = dir.filePath(text.left(100) + u".txt"_s);
        // The text is also used as a file name. It is cut at 100 UTF-16 units; the letters in
        // these rows take at most two UTF-8 bytes per unit, so the name needs at most 204 bytes
        // with its extension. The file system must accept characters such as a question mark, a
        // colon or a line break in names.
        QVERIFY(writeFile(attachment, "attached"));

        // The run's own path: the subject template with a table value
        // merged in, the entry's name, the sender's name from the settings.
        LetterForRecipient letter;
        // The text enters the subject twice, once as part of the template and once through the
        // placeholder. The decoded subject must therefore be the shown text, a slash and the shown
        // text again, which proves both routes separately.
        const QString subject = text + u" / {{Поле}}"_s;
        QString error;
        QVERIFY2(letter.prepare(subject, u"Текст"_s, false, QString(), &error), qPrintable(error));
        EngineSettings settings;
        settings.subject = subject;
        settings.senderAddress = u"from@example.test"_s;
        settings.senderName = text;
        // The entry is written as an address followed by the name in square brackets. The field is
        // called Поле to match the placeholder in the subject template.
        const MergeFields recipient
            = MergeFields::forEntry(u"to@example.test[%1]"_s.arg(text), { { u"Поле"_s, text } });
        const DeliveryRequest request = letter.request(recipient, settings, { attachment }, dir.path());
        MailMessage message;
        QVERIFY2(ComposeForRecipient(request, message, &error), qPrintable(error));
        const QByteArray wire = message.wireBytes();

        const ParsedLetter parsed(wire);
        QVERIFY(parsed.isValid());
        QCOMPARE(parsed.decodedHeader("Subject"), shown + u" / "_s + shown);
        // Comparing the whole list also proves that the field holds exactly one mailbox, so the
        // text did not split it into several. The two checks after these look at the raw field and
        // make sure the address in angle brackets is still the last thing in it.
        QCOMPARE(parsed.mailboxNames("From"), QStringList { shown });
        QCOMPARE(parsed.mailboxNames("To"), QStringList { shown });
        QCOMPARE(parsed.headers("From").value(0).endsWith("<from@example.test>"), true);
        QCOMPARE(parsed.headers("To").value(0).endsWith("<to@example.test>"), true);
        QStringList fileNames;
        for (const ParsedLetter::Part &part : parsed.parts()) {
            if (!part.fileName.isEmpty())
                fileNames << part.fileName;
        }
        // Cutting the shown text at 100 gives the same place as cutting the original, because a
        // line break is replaced by one space and the length does not change. Parts without a file
        // name, such as the text, were passed over.
        QCOMPARE(fileNames, QStringList { shown.left(100) + u".txt"_s });

        // The letter's header block: CR LF only as line ends, every line a
        // header of the letter's own or a folded continuation of one; the
        // encoded-words written for such text keep lines within 76 octets.
        const QByteArray head = headerBlock(wire);
        QCOMPARE(QByteArray(head).replace("\r\n", "").indexOf('\r'), -1);
        QCOMPARE(QByteArray(head).replace("\r\n", "").indexOf('\n'), -1);
        QList<QByteArray> names = headerNames(wire);
        std::sort(names.begin(), names.end());
        QCOMPARE(names,
            (QList<QByteArray> {
                "Content-Type", "Date", "From", "MIME-Version", "Message-Id", "Subject", "To" }));
        // The strict limit applies to rows whose text contains an encoded-word opening, which is
        // every row but the plain one. That one is held to the general line limit only.
        for (const QByteArray &line : head.split('\n'))
            QVERIFY2(line.size() <= (text.contains(u"=?"_s) ? 77 : 999), line.constData()); // and the CR
    }

    void picturesTravelInsideTheLetter()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Signatures followed by filler are enough, since the test compares bytes and shows no
        // picture. The two differ in length and filler, so swapped or truncated parts would be
        // noticed.
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(3000, '\x01');
        const QByteArray gif = QByteArray("GIF89a") + QByteArray(500, '\x02');
        QVERIFY(QDir(dir.path()).mkdir(u"img"_s));
        QVERIFY(writeFile(dir.filePath(u"img/логотип.png"_s), png));

        // Four references cover the cases: a file relative to the base folder, a picture embedded
        // as data, the same file again through a roundabout path, and a remote address. The first
        // three must become parts of the letter and the fourth must stay as written.
        const QString html = u"<html><head><meta charset=\"utf-8\"></head><body>"
                             "<p>Привет <img src=\"img/логотип.png\" alt=\"лого\"></p>"
                             "<p><img src=\"data:image/gif;base64,%1\"></p>"
                             "<p><img src=\"./img/../img/логотип.png\"></p>"
                             "<p><img src=\"https://example.ru/remote.png\"></p></body></html>"_s.arg(
                                 QString::fromLatin1(gif.toBase64()));
        MailMessage message;
        QString error;
        QVERIFY2(message.setBody(html, true, dir.path(), &error), qPrintable(error));
        const ParsedLetter letter(render(message));
        QVERIFY(letter.isValid());
        // Two spaces of indentation stand for one level of nesting. The markup and its pictures
        // sit together in multipart/related, which as a whole is the alternative to the plain
        // text. A single image/png entry shows that the two spellings of the path were recognised
        // as one file.
        QCOMPARE(letter.structure(),
            QStringList({ u"multipart/alternative"_s, u"  text/plain"_s, u"  multipart/related"_s,
                u"    text/html"_s, u"    image/png"_s, u"    image/gif"_s }));
        QCOMPARE(letter.partsOfType("multipart/related").first().typeParameter, QByteArray("text/html"));

        const ParsedLetter::Part markup = letter.partsOfType("text/html").first();
        QCOMPARE(markup.charset, QByteArray("windows-1251"));
        QVERIFY(markup.text.contains(u"<meta charset=\"windows-1251\">"_s));
        QVERIFY(markup.text.contains(u"<img src=\"https://example.ru/remote.png\">"_s));
        // The recipient must see no trace of where the pictures lay on the sending machine,
        // neither as a file URL nor as the bare folder path.
        QVERIFY(!markup.text.contains(u"file:"_s) && !markup.text.contains(dir.path()));
        QVERIFY(!markup.text.contains(u"data:"_s));

        const ParsedLetter::Part logo = letter.partsOfType("image/png").first();
        const ParsedLetter::Part dot = letter.partsOfType("image/gif").first();
        QCOMPARE(logo.content, png);
        QCOMPARE(dot.content, gif);
        QCOMPARE(logo.fileName, u"логотип.png"_s);
        // Embedded data has no file name of its own, yet the part must get one. Which name it gets
        // is left open.
        QVERIFY(!dot.fileName.isEmpty());
        for (const ParsedLetter::Part &picture : { logo, dot }) {
            QCOMPARE(picture.disposition, QByteArray("inline"));
            QVERIFY(!picture.contentId.isEmpty());
        }
        // The markup finds its pictures by content id alone, so equal ids would show the same
        // picture in both places.
        QVERIFY(logo.contentId != dot.contentId);
        // The local file is named twice and sent once: both references name its part.
        QCOMPARE(markup.text.count(u"src=\"cid:"_s + QString::fromLatin1(logo.contentId) + u'"'), 2);
        // The closing quote is part of the search, so an id that merely begins like this one is
        // not counted.
        QCOMPARE(markup.text.count(u"src=\"cid:"_s + QString::fromLatin1(dot.contentId) + u'"'), 1);

        // The twin takes a picture's alt text and nothing else. The embedded and the remote
        // picture have none here, so they leave neither words nor blank lines behind.
        const ParsedLetter::Part twin = letter.partsOfType("text/plain").first();
        QCOMPARE(twin.text, u"Привет лого"_s);
    }

    void textTwinOfAnHtmlLetter()
    {
        MailMessage message;
        QVERIFY(message.setBody(
            u"<p>Абзац&nbsp;один,\n  строка<br>вторая</p><ul><li>пункт</li><li>ещё</li></ul>"
            "<p><a href=\"https://example.ru/x\">ссылка</a> <img src=\"cid:a\" alt=\"Картинка\">"
            "</p><p>Grüße 😀</p>"_s,
            true));
        const ParsedLetter letter(render(message));
        // The picture already refers to a cid address, which is neither a file nor embedded data.
        // No multipart/related appears for it.
        QCOMPARE(letter.structure(),
            QStringList({ u"multipart/alternative"_s, u"  text/plain"_s, u"  text/html"_s }));
        // parts() lists the containers too: index 0 is multipart/alternative itself and index 1
        // its first child, the plain text.
        const ParsedLetter::Part twin = letter.parts().at(1);
        // Shows the conversion rules in one string. The source's line break and indentation shrink
        // to one space, br gives one line break, paragraphs are set apart by a blank line, list
        // items start with a dash, a link is followed by its address in brackets, and a picture is
        // replaced by its alt text.
        QCOMPARE(twin.text,
            u"Абзац один, строка\nвторая\n\n– пункт\n– ещё\n\nссылка (https://example.ru/x) Картинка\n\nGrüße 😀"_s);
        // The twin follows the same charset rule as every text.
        QCOMPARE(twin.charset, QByteArray("utf-8"));
    }

    void structure_data()
    {
        // The three flags choose the input, and the last column lists the expected part types from
        // the outermost inwards. Its first entry is the letter's own type, which structure() also
        // looks for in the header block.
        QTest::addColumn<bool>("html");
        QTest::addColumn<bool>("picture");
        QTest::addColumn<bool>("attachment");
        QTest::addColumn<QStringList>("structure");
        // Nothing attached: the text is the letter.
        QTest::newRow("plain") << false << false << false << QStringList { u"text/plain"_s };
        QTest::newRow("plain with a file")
            << false << false << true
            << QStringList { u"multipart/mixed"_s, u"  text/plain"_s, u"  application/octet-stream"_s };
        QTest::newRow("html") << true << false << false
                              << QStringList { u"multipart/alternative"_s, u"  text/plain"_s,
                                     u"  text/html"_s };
        QTest::newRow("html with a picture")
            << true << true << false
            << QStringList { u"multipart/alternative"_s, u"  text/plain"_s, u"  multipart/related"_s,
                   u"    text/html"_s, u"    image/png"_s };
        QTest::newRow("html with a file")
            << true << false << true
            << QStringList { u"multipart/mixed"_s, u"  multipart/alternative"_s, u"    text/plain"_s,
                   u"    text/html"_s, u"  application/octet-stream"_s };
        QTest::newRow("html with a picture and a file")
            << true << true << true
            << QStringList { u"multipart/mixed"_s, u"  multipart/alternative"_s, u"    text/plain"_s,
                   u"    multipart/related"_s, u"      text/html"_s, u"      image/png"_s,
                   u"  application/octet-stream"_s };
        // Markup shown as text: nothing in it is a picture of the letter.
        QTest::newRow("plain that looks like html")
            << false << true << false << QStringList { u"text/plain"_s };
    }
    void structure()
    {
        QFETCH(bool, html);
        QFETCH(bool, picture);
        QFETCH(bool, attachment);
        QFETCH(QStringList, structure);

        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(u"a.png"_s), QByteArray("\x89PNG\r\n\x1a\n", 8)));
        QVERIFY(writeFile(dir.filePath(u"data.bin"_s), QByteArray(100, '\0')));
        MailMessage message;
        // The file goes in before the text on purpose. The expected structures still have the text
        // first, so setBody() must place it ahead of files that are already there.
        if (attachment)
            QVERIFY(message.addAttachment(dir.filePath(u"data.bin"_s)));
        const QString body = picture ? u"<p>x<img src=\"a.png\"></p>"_s : u"<p>x</p>"_s;
        QVERIFY(message.setBody(body, html, dir.path()));
        // Setting the text again replaces it and keeps it first.
        QVERIFY(message.setBody(body, html, dir.path()));
        const ParsedLetter letter(render(message));
        QCOMPARE(letter.structure(), structure);
        if (!html) {
            // As the last line of a letter, the text ends with a line break.
            const QString text = letter.partsOfType("text/plain").value(0).text;
            QVERIFY2(text == body || text == body + u'\n', qPrintable(text));
        }
        // The header names the letter's own type once, and MIME-Version once.
        const QByteArray head = headerBlock(message.wireBytes());
        // The leading CR LF ties the match to the start of a line, and the search stays within the
        // letter's own header block, where the headers of nested parts cannot be counted.
        QCOMPARE(head.count("\r\nContent-Type: "), 1);
        QCOMPARE(head.count("\r\nMIME-Version: 1.0"), 1);
        QVERIFY2(head.contains("\r\nContent-Type: " + structure.first().toLatin1()), head.constData());

        // A file added afterwards puts the letter back into multipart/mixed.
        if (!attachment) {
            // The message has already been rendered, so this also shows that it can be changed and
            // rendered again. The former letter moves one level down as a whole: for the html row,
            // multipart/alternative becomes the first entry below multipart/mixed, indented by two
            // spaces.
            QVERIFY(message.addAttachment(dir.filePath(u"data.bin"_s)));
            const ParsedLetter attached(render(message));
            QCOMPARE(attached.structure().value(0), u"multipart/mixed"_s);
            QCOMPARE(attached.structure().mid(1).value(0), u"  "_s + structure.first());
            QCOMPARE(attached.structure().last(), u"  application/octet-stream"_s);
        }
    }

    void unreadablePictureLeavesNoText()
    {
        QTemporaryDir dir;
        MailMessage message;
        QString error;
        // A missing picture makes setBody() fail and name the file. The letter rendered afterwards
        // is an empty multipart/mixed, which shows that no half-built text or picture part stayed
        // in the message.
        QVERIFY(!message.setBody(u"<img src=\"missing.png\">"_s, true, dir.path(), &error));
        QVERIFY2(error.contains(u"missing.png"_s), qPrintable(error));
        const ParsedLetter letter(render(message));
        QCOMPARE(letter.structure(), QStringList { u"multipart/mixed"_s });
    }

    void unsubscribe_data()
    {
        // The header column has three meanings: an exact value, empty for a letter without the
        // header, and "refused" as a marker that setUnsubscribe() must return false. One-click is
        // expected for accepted https targets only, not for mailto.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("oneClick");

        QTest::newRow("none") << QString() << QByteArray() << false;
        QTest::newRow("address") << u"unsub@example.ru"_s << QByteArray("<mailto:unsub@example.ru>") << false;
        QTest::newRow("mailto with subject")
            << u"mailto:unsub@example.ru?subject=unsubscribe"_s
            << QByteArray("<mailto:unsub@example.ru?subject=unsubscribe>") << false;
        QTest::newRow("https") << u"https://example.ru/unsub?id=42&t=a%20b"_s
                               << QByteArray("<https://example.ru/unsub?id=42&t=a%20b>") << true;
        // What reads as an encoded-word is percent-encoded: the same URL to
        // the server, nothing for a reader to decode.
        QTest::newRow("encoded-word in a mailto subject")
            << u"mailto:unsub@example.ru?subject==?utf-8?q?a=0D=0ABcc:_victim@example.test?="_s
            << QByteArray("<mailto:unsub@example.ru?subject==%3Futf-8?q?a=0D=0ABcc:_victim@example.test?=>")
            << false;
        // Each "=?" in the query loses its question mark to %3F. There are two here: the opening
        // after "id=", and the one formed where the payload's trailing equals sign meets the
        // closing "?=".
        QTest::newRow("encoded-word in an https query")
            << u"https://example.ru/u?id==?utf-8?b?DQpCY2M6IHY=?=&x=1"_s
            << QByteArray("<https://example.ru/u?id==%3Futf-8?b?DQpCY2M6IHY=%3F=&x=1>") << true;
        // Here the question mark starts the query and must survive, since encoding it would make
        // the URL point elsewhere. The equals sign before it belongs to the path and is encoded
        // instead, as %3D.
        QTest::newRow("encoded-word at the query's start")
            << u"https://example.ru/u=?utf-8?q?=0D=0A?="_s
            << QByteArray("<https://example.ru/u%3D?utf-8?q?=0D=0A?=>") << true;

        // Refused: each would change what the header says or is not a target at all.
        const QByteArray refused("refused");
        // The header puts the target in angle brackets. A ">" inside it would end the target
        // early, and the rest would read as a second one.
        QTest::newRow("closes the bracket")
            << u"https://example.ru/>, <https://evil.test/"_s << refused << false;
        QTest::newRow("CR LF header")
            << u"https://example.ru/\r\nBcc: victim@example.test"_s << refused << false;
        QTest::newRow("LF in address") << u"unsub@example.ru\nBcc: victim@example.test"_s << refused << false;
        QTest::newRow("space") << u"https://example.ru/a b"_s << refused << false;
        QTest::newRow("tab") << u"mailto:unsub@example.ru\t"_s << refused << false;
        QTest::newRow("NUL") << u"unsub@example.ru\0"_s << refused << false;
        QTest::newRow("angle") << u"<unsub@example.ru>"_s << refused << false;
        QTest::newRow("http") << u"http://example.ru/unsub"_s << refused << false;
        QTest::newRow("javascript") << u"javascript:alert(1)"_s << refused << false;
        QTest::newRow("no host") << u"https:///unsub"_s << refused << false;
        QTest::newRow("not an address") << u"unsubscribe"_s << refused << false;
        QTest::newRow("two addresses") << u"a@example.ru,b@example.ru"_s << refused << false;
        // A bare address is put behind mailto: by the program, so it may not bring a query of its
        // own. Someone who wants a subject writes the whole mailto URL, as an earlier row does.
        QTest::newRow("query on a bare address") << u"a@example.ru?subject=x"_s << refused << false;
        QTest::newRow("non-ascii") << u"https://пример.рф/отписка"_s << refused << false;
        QTest::newRow("too long") << u"https://example.ru/"_s + QString(2000, u'a') << refused << false;
    }
    void unsubscribe()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, header);
        QFETCH(bool, oneClick);

        MailMessage message;
        message.setBody(u"text"_s, false);
        // A value set earlier is replaced, never added to.
        QVERIFY(message.setUnsubscribe(u"old@example.ru"_s));
        QString error;
        const bool accepted = message.setUnsubscribe(target, &error);
        // An empty target is accepted: it removes the address set just before, and the row "none"
        // then expects no list headers at all. An error text must be present exactly when the
        // target was refused.
        QCOMPARE(accepted, header != "refused");
        QCOMPARE(error.isEmpty(), accepted);
        if (!accepted)
            return;
        const ParsedLetter letter(render(message));
        // Whole lists are compared, so a leftover header from the old address would show up as a
        // second entry.
        QCOMPARE(
            letter.headers("List-Unsubscribe"), header.isEmpty() ? QList<QByteArray>() : QList { header });
        QCOMPARE(letter.headers("List-Unsubscribe-Post"),
            oneClick ? QList { QByteArray("List-Unsubscribe=One-Click") } : QList<QByteArray>());
        // The list is named by the sender's domain.
        QCOMPARE(letter.headers("List-Id"),
            header.isEmpty() ? QList<QByteArray>() : QList { QByteArray("<mailing.example.test>") });
    }

    // A letter with List-Unsubscribe names its list by the sender's domain.
    void listId_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("unsubscribe");
        QTest::addColumn<QByteArray>("listId");

        QTest::newRow("address") << u"news@Example.RU"_s << u"unsub@example.ru"_s
                                 << QByteArray("<mailing.example.ru>");
        QTest::newRow("https") << u"a@mail.example.com"_s << u"https://example.com/u"_s
                               << QByteArray("<mailing.mail.example.com>");
        QTest::newRow("no unsubscribe") << u"news@example.ru"_s << QString() << QByteArray();
    }
    void listId()
    {
        QFETCH(QString, sender);
        QFETCH(QString, unsubscribe);
        QFETCH(QByteArray, listId);

        MailMessage message;
        message.setBody(u"text"_s, false);
        QVERIFY(message.addRecipient(u"to@example.test"_s, QString()));
        QVERIFY(message.setFrom(sender, QString()));
        QVERIFY(message.setUnsubscribe(unsubscribe));
        QVERIFY(message.render());
        const ParsedLetter first(message.wireBytes());
        QCOMPARE(first.headers("List-Id"), listId.isEmpty() ? QList<QByteArray>() : QList { listId });
        // Rendered again, the header is there once, and goes with List-Unsubscribe.
        QVERIFY(message.render());
        QCOMPARE(ParsedLetter(message.wireBytes()).headers("List-Id"), first.headers("List-Id"));
        // An empty target switches unsubscribing off. List-Id has to go with it in the next
        // rendering, although the sender it was made from is still set.
        QVERIFY(message.setUnsubscribe(QString()));
        QVERIFY(message.render());
        QCOMPARE(ParsedLetter(message.wireBytes()).headers("List-Id"), QList<QByteArray>());
    }

    void internationalAddressesGoInAsciiForm()
    {
        MailMessage message;
        QString error;
        QVERIFY2(message.setFrom(u"рассылка@почта.рф"_s, u"Отдел"_s, &error), qPrintable(error));
        QVERIFY2(message.addRecipient(u"ivan@Почта.РФ"_s, u"Иван"_s, &error), qPrintable(error));
        message.setSubject(u"Тема"_s);
        QVERIFY(message.setBody(u"текст"_s, false));
        // Only the domain is converted, and upper case in it makes no difference: Почта.РФ and
        // почта.рф give the same xn-- form. These getters return the addresses in the form already
        // converted when they were set.
        QCOMPARE(message.fromAddress(), u"рассылка@xn--80a1acny.xn--p1ai"_s);
        QCOMPARE(message.recipientAddresses(), QStringList { u"ivan@xn--80a1acny.xn--p1ai"_s });
        QVERIFY(message.render());
        const QByteArray wire = message.wireBytes();
        const QByteArray header = wire.left(wire.indexOf("\r\n\r\n"));
        QVERIFY2(header.contains("ivan@xn--80a1acny.xn--p1ai>"), header.constData());
        // A local part beyond ASCII stays as written (the header of an SMTPUTF8 letter).
        QVERIFY2(header.contains(u"рассылка@xn--80a1acny.xn--p1ai>"_s.toUtf8()), header.constData());
        QVERIFY(header.contains("Message-Id: <"));
        // Searches the whole header block, so the domain may not appear in its Unicode form in any
        // field, Message-Id included.
        QVERIFY(!header.contains(u"почта"_s.toUtf8()));
    }

    void unsafeAddressesAreRefused_data()
    {
        // The same address is tried as recipient and as sender, and both must follow one rule.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << u"user.name+tag@example.test"_s << true;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("no at") << u"user.example.test"_s << false;
        QTest::newRow("two ats") << u"a@b@example.test"_s << false;
        // In an SMTP dialogue the bracket and the line break would end the command with this
        // address and start a second RCPT TO.
        QTest::newRow("CR LF command") << u"a@b.test>\r\nRCPT TO:<c@d.test"_s << false;
        QTest::newRow("LF") << u"a@b.test\nBcc: c@d.test"_s << false;
        QTest::newRow("space") << u"a b@example.test"_s << false;
        QTest::newRow("angle") << u"a@b.test>"_s << false;
        QTest::newRow("comma") << u"a@b.test,c@d.test"_s << false;
        QTest::newRow("NUL") << u"a\0@b.test"_s << false;
        // Letters of any script are no syntax: a domain goes in its ASCII
        // form, a local part for a server with SMTPUTF8.
        QTest::newRow("cyrillic local part") << u"иван@example.test"_s << true;
        QTest::newRow("cyrillic domain") << u"ivan@почта.рф"_s << true;
        QTest::newRow("symbol beyond ASCII") << u"a☺@example.test"_s << false;
        QTest::newRow("C1 control") << u"a\u0085@example.test"_s << false;
        QTest::newRow("line separator") << u"a\u2028@example.test"_s << false;
    }
    void unsafeAddressesAreRefused()
    {
        QFETCH(QString, address);
        QFETCH(bool, safe);
        MailMessage message;
        QString error;
        // Only this call receives the error string, so the check below speaks for addRecipient().
        // The last check makes sure that a refused address is not kept in the recipient list
        // either.
        QCOMPARE(message.addRecipient(address, QString(), &error), safe);
        QCOMPARE(message.setFrom(address, QString()), safe);
        QCOMPARE(error.isEmpty(), safe);
        QCOMPARE(message.recipientAddresses().size(), safe ? 1 : 0);
    }

    // Addresses as mail standards allow them go into the envelope and the
    // headers as they are, and the header still reads as one mailbox each.
    void addressesOfEveryAllowedCharacter_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("plus tag") << u"user+tag@gmail.com"_s;
        QTest::newRow("apostrophe") << u"o'brien@example.ie"_s;
        QTest::newRow("url characters") << u"a&b=c?d%e/f#g@example.com"_s;
        QTest::newRow("every mark") << u"!#$%&'*+-/=?^_`{|}~@example.com"_s;
    }
    void addressesOfEveryAllowedCharacter()
    {
        QFETCH(QString, address);
        MailMessage message;
        QString error;
        QVERIFY2(message.setFrom(address, u"Отдел продаж"_s, &error), qPrintable(error));
        QVERIFY2(message.addRecipient(address, QString(), &error), qPrintable(error));
        message.setBody(u"text"_s, false);
        QVERIFY(message.render());
        QCOMPARE(message.fromAddress(), address);
        QCOMPARE(message.recipientAddresses(), QStringList { address });
        const ParsedLetter letter(message.wireBytes());
        // Without a name the field is the bare address, with no angle brackets or quotes around
        // it. The sender has a name, so there the same address must stand in brackets after it.
        // Marks such as the percent sign or the hash must not be escaped in either form.
        QCOMPARE(letter.headers("To"), QList { address.toLatin1() });
        QCOMPARE(letter.mailboxNames("From"), QStringList { u"Отдел продаж"_s });
        QVERIFY(letter.headers("From").value(0).endsWith(" <" + address.toLatin1() + ">"));
    }

    // A value merged into the unsubscribe address stays one value of it.
    void mergedUnsubscribeAddressIsPercentEncoded_data()
    {
        // How a value is encoded depends on where it lands. In an https query "+" becomes %2B and
        // "@" becomes %40; in a mailto query "@" stays but "&" and "=" are encoded; an address
        // that forms the whole target stays as it is.
        QTest::addColumn<QString>("unsubscribe");
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("https") << u"https://example.ru/unsub?e={{email}}&list=7"_s << u"user+tag@gmail.com"_s
                               << QByteArray("<https://example.ru/unsub?e=user%2Btag%40gmail.com&list=7>");
        // Merged unencoded, this address would bring a second list parameter, and everything from
        // the hash on would be cut off as a fragment.
        QTest::newRow("https, address with url characters")
            << u"https://example.ru/unsub?e={{email}}&list=7"_s << u"a&list=1#x@example.com"_s
            << QByteArray("<https://example.ru/unsub?e=a%26list%3D1%23x%40example.com&list=7>");
        // Left as it is, "&cc=" would add a copy recipient to the unsubscribe message and shorten
        // its subject to "a".
        QTest::newRow("mailto subject")
            << u"mailto:unsub@example.ru?subject={{email}}"_s << u"a&cc=all@example.com"_s
            << QByteArray("<mailto:unsub@example.ru?subject=a%26cc%3Dall@example.com>");
        QTest::newRow("bare address")
            << u"{{email}}"_s << u"o'brien+x@example.ie"_s << QByteArray("<mailto:o'brien+x@example.ie>");
    }
    void mergedUnsubscribeAddressIsPercentEncoded()
    {
        QFETCH(QString, unsubscribe);
        QFETCH(QString, recipient);
        QFETCH(QByteArray, header);

        // The run's own path, from the settings to the rendered letter.
        LetterForRecipient letter;
        QString error;
        // The unsubscribe template is given both here and in the settings below. Any placeholder
        // in it is filled when the request for one recipient is made.
        QVERIFY2(letter.prepare(u"Тема"_s, u"Текст"_s, false, unsubscribe, &error), qPrintable(error));
        EngineSettings settings;
        settings.subject = u"Тема"_s;
        settings.unsubscribe = unsubscribe;
        settings.senderAddress = u"from@example.test"_s;
        const DeliveryRequest request
            = letter.request(MergeFields::forEntry(recipient), settings, QStringList(), QString());
        MailMessage message;
        QVERIFY2(ComposeForRecipient(request, message, &error), qPrintable(error));
        QCOMPARE(ParsedLetter(message.wireBytes()).headers("List-Unsubscribe"), QList { header });
    }

    // Header lines stay within 78 characters wherever they can be folded:
    // encoded-words are split and put on lines of their own.
    void longHeadersAreFolded_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("cyrillic words")
            << u"Приглашение на ежегодную конференцию поставщиков и партнёров нашей компании в Москве"_s;
        // With no space in it there is no natural place to fold, so the word itself has to be
        // divided among several encoded-words.
        QTest::newRow("one long cyrillic word") << QString(150, u'ж');
        // Long enough to be split, and full of characters of several bytes. The decoded text must
        // equal the original, so a split in the middle of a character would be noticed. trimmed()
        // removes the space that the last repeat leaves at the end.
        QTest::newRow("outside windows-1251")
            << u"Grüße aus Köln 😀 und viele weitere schöne Grüße 😀 "_s.repeated(3).trimmed();
        QTest::newRow("mixed scripts")
            << u"Отчёт for the quarter: выручка, расходы и прибыль по всем регионам"_s;
        // Plain ASCII can be folded at its own spaces.
        QTest::newRow("latin words") << u"Invitation to the yearly conference of our suppliers and partners "
                                        "in Moscow this spring"_s;
        QTest::newRow("looks encoded") << u"=?utf-8?q?x?= "_s.repeated(12).trimmed();
    }
    void longHeadersAreFolded()
    {
        QFETCH(QString, text);
        MailMessage message;
        message.setSubject(text);
        message.setBody(u"text"_s, false);
        QVERIFY(message.addRecipient(u"to@example.test"_s, text));
        QVERIFY(message.setFrom(u"from@example.test"_s, text));
        QVERIFY(message.render());
        const QByteArray head = headerBlock(message.wireBytes());
        for (const QByteArray &line : head.split('\n'))
            QVERIFY2(line.size() <= 79, line.constData()); // 78 and the CR
        const ParsedLetter letter(message.wireBytes());
        // Joining the pieces must give back the exact text, with no space gained or lost at the
        // folds.
        QCOMPARE(letter.decodedHeader("Subject"), text);
        // In a name, as a phrase of words, a folded space may come back as a tab.
        QCOMPARE(letter.mailboxNames("To").value(0).replace(u'\t', u' '), text);
        QCOMPARE(letter.mailboxNames("From").value(0).replace(u'\t', u' '), text);
    }

    void attachmentsFollowTheTextAndClearDropsThem()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(u"Отчёт.bin"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, '\xff'));
        // Closing writes out the buffered bytes, so the file is complete before the message takes
        // it.
        file.close();

        MailMessage message;
        QVERIFY(message.addAttachment(file.fileName()));
        message.setBody(u"text"_s, false); // set after the file: still the first part
        QVERIFY(message.addRecipient(u"to@example.test"_s, QString()));
        QVERIFY(message.setFrom(u"from@example.test"_s, QString()));
        QVERIFY(message.render());
        const QByteArray wire = message.wireBytes();
        QVERIFY(wire.indexOf("text/plain") < wire.indexOf("filename="));
        QVERIFY2(wire.contains("filename=\"=?windows-1251?b?zvL3uPIuYmlu?=\""), wire.constData());
        QVERIFY(wire.contains("name=\"=?windows-1251?b?zvL3uPIuYmlu?=\""));
        // Just the file's own name may go out, not the folder it was attached from. An empty path
        // would be found in every letter, so that case is ruled out first.
        QVERIFY(!dir.path().isEmpty() && !wire.contains(QFile::encodeName(dir.path())));

        message.clear();
        // clear() must drop the rendered letter as well as recipients and files; otherwise the old
        // bytes could still be sent. The letter made next has a text and a recipient again, and
        // the old file may not come back in it.
        QVERIFY(!message.isRendered());
        QVERIFY(message.recipientAddresses().isEmpty());
        message.setBody(u"text"_s, false);
        QVERIFY(message.addRecipient(u"to@example.test"_s, QString()));
        QVERIFY(message.render());
        QVERIFY(!message.wireBytes().contains("filename="));
    }

    void unreadableAttachmentFails_data()
    {
        // The first row keeps the cache a new message comes with. The second sets none, so the
        // file is encoded when the letter is rendered. A missing file is refused by
        // addAttachment() either way; only a file that opens but fails on reading shows the
        // difference.
        QTest::addColumn<bool>("cached");
        QTest::newRow("cached") << true;
        QTest::newRow("encoded while rendering") << false;
    }
    void unreadableAttachmentFails()
    {
        QFETCH(bool, cached);
        QTemporaryDir dir;
        MailMessage message;
        if (!cached)
            message.setAttachmentCache(nullptr);
        QString error;
        QVERIFY(!message.addAttachment(dir.filePath(u"missing.txt"_s), &error));
        QVERIFY(error.contains(u"missing.txt"_s));

        // A folder opens but cannot be read: the cache reads it at once, the
        // rendering when it writes the letter.
        error.clear();
        message.setBody(u"text"_s, false);
        QVERIFY(message.addRecipient(u"to@example.test"_s, QString()));
        // Expects failure here with the cache and success without it, where the same problem comes
        // up in render(). The error was cleared before, so the text checked below belongs to this
        // second failure.
        QCOMPARE(message.addAttachment(dir.path(), &error), !cached);
        if (!cached)
            QVERIFY(!message.render(&error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!message.isRendered());
        // A failed rendering leaves a size of zero, not the length of what was written before the
        // failure.
        QCOMPARE(message.wireSize(), 0);
    }

    // The streamed letter (header and text bytes around the cached bodies)
    // must be byte for byte what writing the whole letter in memory gives.
    void streamedLetterMatchesTheInMemoryOne_data()
    {
        // The limit decides where encoded bodies are kept: zero sends them to disk, a large one
        // keeps them in memory.
        QTest::addColumn<QList<qsizetype>>("sizes");
        QTest::addColumn<qint64>("memoryLimit");
        QTest::addColumn<bool>("html");
        QTest::newRow("no attachment") << QList<qsizetype> {} << qint64(1 << 20) << false;
        QTest::newRow("one in memory") << QList<qsizetype> { 70000 } << qint64(1 << 20) << false;
        QTest::newRow("one on disk, html") << QList<qsizetype> { 70000 } << qint64(0) << true;
        // With a limit of 1000 the file of 100 bytes stays in memory and the one of 300001 goes to
        // disk, so one letter is read from both. Neither length is a multiple of three, so both
        // bodies end with base64 padding.
        QTest::newRow("two: memory and disk") << QList<qsizetype> { 100, 300001 } << qint64(1000) << false;
        // 57 bytes make exactly one base64 line; 58 start a second one.
        QTest::newRow("line edges on disk") << QList<qsizetype> { 57, 58, 1 } << qint64(0) << true;
        QTest::newRow("empty file") << QList<qsizetype> { 0 } << qint64(1 << 20) << false;
    }
    void streamedLetterMatchesTheInMemoryOne()
    {
        QFETCH(QList<qsizetype>, sizes);
        QFETCH(qint64, memoryLimit);
        QFETCH(bool, html);

        QTemporaryDir dir;
        QStringList paths;
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            paths.append(dir.filePath(u"файл %1.bin"_s.arg(i)));
            QVERIFY(writeFile(paths.last(), binaryFile(sizes.at(i), int(i))));
        }

        MailMessage inMemory;
        inMemory.setAttachmentCache(nullptr);
        const QByteArray expected = composed(inMemory, paths, html);
        QVERIFY(!expected.isEmpty());
        // Makes sure the reference really contains the files. Without this, two letters that both
        // lacked them would compare as equal.
        QCOMPARE(expected.count("Content-Disposition: attachment"), sizes.size());

        MailMessage streamed;
        streamed.setAttachmentCache(std::make_shared<EncodedAttachmentCache>(memoryLimit));
        // Twice: the second letter takes the bodies from the cache.
        for (int letter = 0; letter < 2; ++letter) {
            const QByteArray wire = composed(streamed, paths, html);
            QCOMPARE(withoutVariables(wire), withoutVariables(expected));
            QCOMPARE(streamed.wireSize(), qint64(wire.size()));
            QCOMPARE(streamed.headerSize(), qint64(headerBlock(wire).size()));

            // The transport reads in pieces that straddle the part edges.
            for (const qint64 chunk : { qint64(7), qint64(76), qint64(4093) }) {
                // The bytes gathered so far are also the next offset, so each read continues where
                // the last one stopped. A read may return less than was asked for, but not nothing
                // before the end.
                QByteArray pieces;
                QByteArray buffer(chunk, Qt::Uninitialized);
                // The cap turns a reader that makes no real progress into a failed test instead of
                // a hang. It leaves enough room: the largest letter here is a little over 410000
                // bytes, or roughly 59000 reads of seven bytes.
                for (int reads = 0; reads < 200000 && pieces.size() < wire.size(); ++reads) {
                    const qint64 n = streamed.readWire(pieces.size(), buffer.data(), chunk);
                    QVERIFY(n > 0);
                    pieces.append(buffer.constData(), n);
                }
                QCOMPARE(pieces, wire);
                // Reading at the very end returns zero, which marks the end of the letter and is
                // distinct from an error.
                QCOMPARE(streamed.readWire(wire.size(), buffer.data(), chunk), 0);
            }
        }
    }

    // A file edited during the run goes out as it is now, never half old.
    void changedAttachmentIsEncodedAgain()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"price.bin"_s);
        // Equal length but different bytes, so the file size cannot give the change away.
        const QByteArray before = binaryFile(200000, 1);
        const QByteArray after = binaryFile(200000, 2);
        QVERIFY(writeFile(path, before));

        auto cache = std::make_shared<EncodedAttachmentCache>(0);
        MailMessage first;
        MailMessage second; // another delivery sharing the cache
        first.setAttachmentCache(cache);
        second.setAttachmentCache(cache);
        MailMessage reference;
        reference.setAttachmentCache(nullptr);

        const QByteArray old = composed(first, { path }, false);
        QCOMPARE(withoutVariables(old), withoutVariables(composed(reference, { path }, false)));

        // Same size and modification time: only the change time tells. The
        // pause puts it past the file system's timestamp granularity.
        const QDateTime modified = QFileInfo(path).lastModified();
        QThread::msleep(30);
        QVERIFY(writeFile(path, after));
        QFile file(path);
        // ReadWrite opens the file without emptying it, which WriteOnly would do. The file has to
        // be open for its modification time to be set back.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
        file.close();

        // Composed by the other message, so the stale body would have to come from the shared
        // cache and not from anything this message remembers.
        const QByteArray fresh = composed(second, { path }, false);
        QCOMPARE(withoutVariables(fresh), withoutVariables(composed(reference, { path }, false)));
        // Guards the comparison itself: if withoutVariables() removed too much, the old and the
        // new letter would look alike and the check above would prove nothing.
        QVERIFY(withoutVariables(fresh) != withoutVariables(old));
        // The letter rendered before the change still reads its own version.
        QCOMPARE(first.wireBytes(), old);
    }
};

// Supplies main() with a core application and no GUI, so the tests run without a display. The moc
// file is included at the end because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_GUILESS_MAIN(TestMailMessage)
#include "TestMailMessage.moc"
