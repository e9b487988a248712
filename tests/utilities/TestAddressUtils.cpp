// SPDX-License-Identifier: GPL-3.0-or-later
#include "AddressUtils.h"

#include <QTemporaryDir>
#include <QTest>

using namespace AddressUtils;
using namespace Qt::StringLiterals;

// Pins down how AddressUtils guesses a server, judges and names address faults, converts and
// compares addresses, splits recipient entries and finds the configuration directory. Most tests
// are pairs: a _data() method fills a table, and the method of the same name runs once for each
// row, fetching the columns by name. The last two tests have no table and change the environment
// of the whole process instead. This macro lets AddressProblem travel through such a table as a
// column type.
Q_DECLARE_METATYPE(AddressUtils::AddressProblem)

class TestAddressUtils : public QObject
{
    Q_OBJECT

private slots:
    void guessSmtpHost_data();
    void guessSmtpHost();
    void isAddressPartValid_data();
    void isAddressPartValid();
    void isValidEmail_data();
    void isValidEmail();
    void problemTextNamesTheFault_data();
    void problemTextNamesTheFault();
    void internationalForms_data();
    void internationalForms();
    void mailboxKeyIgnoresLetterCase_data();
    void mailboxKeyIgnoresLetterCase();
    void recipientParts_data();
    void recipientParts();
    void windowsDirFollowsXdgConfigHome();
    void windowsDirFallsBackToHomeConfig();
};

void TestAddressUtils::guessSmtpHost_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("host");
    QTest::newRow("plain") << u"ivan@mail.ru"_qs << u"smtp.mail.ru"_qs;
    // Without "@" there is nothing to guess from and the result is empty, whereas "ivan@" still
    // gives the bare prefix "smtp.".
    QTest::newRow("no at") << u"ivan.mail.ru"_qs << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("at last") << u"ivan@"_qs << u"smtp."_qs;
    QTest::newRow("two at") << u"a@b@c.ru"_qs << u"smtp.b@c.ru"_qs;
    QTest::newRow("no dot") << u"a@localhost"_qs << u"smtp.localhost"_qs;
    // Neither letter case nor spaces are normalised in the guess.
    QTest::newRow("case kept") << u"A@Example.COM"_qs << u"smtp.Example.COM"_qs;
    QTest::newRow("spaces kept") << u"a@ x y "_qs << u"smtp. x y "_qs;
    QTest::newRow("cyrillic") << u"я@почта.рф"_qs << u"smtp.почта.рф"_qs;
}

void TestAddressUtils::guessSmtpHost()
{
    QFETCH(QString, address);
    QFETCH(QString, host);
    QCOMPARE(AddressUtils::guessSmtpHost(address), host);
}

void TestAddressUtils::isAddressPartValid_data()
{
    QTest::addColumn<QString>("part");
    QTest::addColumn<bool>("valid");
    // An empty part passes, so this check alone does not tell a caller that something was entered.
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("all allowed") << u"Az09-._"_qs << true;
    QTest::newRow("space") << u"a b"_qs << false;
    QTest::newRow("plus") << u"a+b"_qs << false;
    QTest::newRow("at") << u"a@b"_qs << false;
    QTest::newRow("bang") << u"a!"_qs << false;
    QTest::newRow("cyrillic") << u"иван"_qs << false;
    // Unicode counts this character and the fullwidth digit below as a letter and a digit, so a
    // check built on QChar::isLetterOrNumber() alone would fail these rows.
    QTest::newRow("latin-1 letter") << u"caf\u00e9"_qs << false;
    QTest::newRow("fullwidth digit") << u"a\uff11"_qs << false;
}

void TestAddressUtils::isAddressPartValid()
{
    QFETCH(QString, part);
    QFETCH(bool, valid);
    QCOMPARE(AddressUtils::isAddressPartValid(part), valid);
}

// Each row expects exactly one problem, even where the address has several faults, so the table
// also fixes which fault is reported first.
void TestAddressUtils::isValidEmail_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<AddressProblem>("problem");
    const auto valid = AddressProblem::None;
    QTest::newRow("ordinary") << u"ivan.petrov@mail.ru"_s << valid;
    QTest::newRow("plus tag") << u"user+tag@gmail.com"_s << valid;
    QTest::newRow("apostrophe") << u"o'brien@example.ie"_s << valid;
    QTest::newRow("short domain") << u"anna@t.co"_s << valid;
    QTest::newRow("shortest") << u"x@y.ru"_s << valid;
    QTest::newRow("every mark of a dot-atom") << u"!#$%&'*+-/=?^_`{|}~@example.com"_s << valid;
    QTest::newRow("dots between") << u"a.b.c@mail.ru"_s << valid;
    // The top label has no minimum length; digits and inner hyphens are fine in a label as well.
    QTest::newRow("one-letter top label") << u"a@abcdef.g"_s << valid;
    QTest::newRow("several labels") << u"a@ab.c.d"_s << valid;
    QTest::newRow("digits and inner hyphen") << u"a@1-2.3com"_s << valid;
    // DNS allows 63 characters in a label; this row and the next stand on both sides of that
    // limit.
    QTest::newRow("label of 63") << u"a@"_s + QString(63, u'x') + u".ru"_s << valid;
    QTest::newRow("label of 64") << u"a@"_s + QString(64, u'x') + u".ru"_s << AddressProblem::BadDomain;
    QTest::newRow("empty") << QString() << AddressProblem::Empty;
    QTest::newRow("no at") << u"ivan.mail.ru"_s << AddressProblem::NoAt;
    QTest::newRow("at first") << u"@mail.ru"_s << AddressProblem::NoLocalPart;
    QTest::newRow("at last") << u"ivan@"_s << AddressProblem::NoDomain;
    QTest::newRow("second at") << u"a@b@mail.ru"_s << AddressProblem::SeveralAt;
    QTest::newRow("no dot") << u"a@localhost"_s << AddressProblem::DomainWithoutDot;
    QTest::newRow("space in local") << u"a b@mail.ru"_s << AddressProblem::Space;
    QTest::newRow("trailing space") << u"ivan@mail.ru "_s << AddressProblem::Space;
    QTest::newRow("tab") << u"ivan@mail.ru\t"_s << AddressProblem::Space;
    // The address holds a space too: the quote is reported ahead of it.
    QTest::newRow("quoted local") << u"\"a b\"@mail.ru"_s << AddressProblem::Quote;
    QTest::newRow("quote") << u"\"ab\"@mail.ru"_s << AddressProblem::Quote;
    // There are two "@" here as well, yet the comma wins over SeveralAt, which tells the user more
    // about a pasted list.
    QTest::newRow("comma") << u"a@mail.ru,b@mail.ru"_s << AddressProblem::Comma;
    QTest::newRow("angle brackets") << u"<a@mail.ru>"_s << AddressProblem::AngleBracket;
    // The angle bracket takes precedence over the space after the name.
    QTest::newRow("name and address") << u"Ivan <a@mail.ru>"_s << AddressProblem::AngleBracket;
    QTest::newRow("parenthesis") << u"a(b)@mail.ru"_s << AddressProblem::BadCharacter;
    QTest::newRow("semicolon") << u"a;b@mail.ru"_s << AddressProblem::BadCharacter;
    QTest::newRow("backslash") << u"a\\b@mail.ru"_s << AddressProblem::BadCharacter;
    QTest::newRow("square bracket") << u"a[b@mail.ru"_s << AddressProblem::BadCharacter;
    QTest::newRow("leading dot") << u".ab@mail.ru"_s << AddressProblem::MisplacedDot;
    QTest::newRow("trailing dot") << u"ab.@mail.ru"_s << AddressProblem::MisplacedDot;
    QTest::newRow("double dot") << u"a..b@mail.ru"_s << AddressProblem::MisplacedDot;
    QTest::newRow("leading dot domain") << u"a@.mail.ru"_s << AddressProblem::BadDomain;
    QTest::newRow("trailing dot domain") << u"a@mail.ru."_s << AddressProblem::BadDomain;
    QTest::newRow("double dot domain") << u"a@mail..ru"_s << AddressProblem::BadDomain;
    QTest::newRow("hyphen starts label") << u"a@-mail.ru"_s << AddressProblem::BadDomain;
    QTest::newRow("hyphen ends label") << u"a@mail-.ru"_s << AddressProblem::BadDomain;
    QTest::newRow("underscore in domain") << u"a@ma_il.ru"_s << AddressProblem::BadDomain;
    QTest::newRow("plus in domain") << u"a@ma+il.ru"_s << AddressProblem::BadDomain;
    // Brackets in the domain give BadDomain, while the same bracket in the local part above gives
    // BadCharacter.
    QTest::newRow("address literal") << u"a@[192.0.2.1]"_s << AddressProblem::BadDomain;
    // Any script: a domain in its ASCII form, a local part for SMTPUTF8.
    QTest::newRow("cyrillic local") << u"иван@mail.ru"_s << valid;
    QTest::newRow("cyrillic domain") << u"ivan@почта.рф"_s << valid;
    QTest::newRow("cyrillic both") << u"пример@почта.рф"_s << valid;
    QTest::newRow("domain in ASCII form") << u"ivan@xn--80a1acny.xn--p1ai"_s << valid;
    QTest::newRow("greek and CJK") << u"δοκιμή@παράδειγμα.δοκιμή"_s << valid;
    // The missing dot is reported for a domain in another script just as for "localhost".
    QTest::newRow("cyrillic domain without dot") << u"ivan@почтарф"_s << AddressProblem::DomainWithoutDot;
    QTest::newRow("cyrillic local with space") << u"ив ан@почта.рф"_s << AddressProblem::Space;
    // U+0085 and the line separator U+2028 count as white space in Unicode and are reported as
    // Space.
    QTest::newRow("local with a control") << u"ив\u0085ан@почта.рф"_s << AddressProblem::Space;
    QTest::newRow("local with a line separator") << u"ив\u2028ан@mail.ru"_s << AddressProblem::Space;
    // U+200B is a format character and not white space to Unicode, hence BadCharacter in place of
    // Space.
    QTest::newRow("local with a zero-width space") << u"ив\u200bан@mail.ru"_s << AddressProblem::BadCharacter;
    QTest::newRow("local with a non-ASCII mark") << u"ив«ан@mail.ru"_s << AddressProblem::BadCharacter;
    // A space in the domain is reported as Space and not as BadDomain.
    QTest::newRow("cyrillic domain with a space") << u"ivan@поч та.рф"_s << AddressProblem::Space;
}

void TestAddressUtils::isValidEmail()
{
    QFETCH(QString, address);
    QFETCH(AddressProblem, problem);
    // Three functions are held to one answer: the problem code, the yes or no, and whether there
    // is a text to show.
    QCOMPARE(AddressUtils::addressProblem(address), problem);
    QCOMPARE(AddressUtils::isValidEmail(address), problem == AddressProblem::None);
    // Every fault is named, and only a fault.
    const QString text = AddressUtils::addressProblemText(address);
    QCOMPARE(text.isEmpty(), problem == AddressProblem::None);
}

// The second column is a fragment that must occur in the message, so the wording around it may
// change freely.
void TestAddressUtils::problemTextNamesTheFault_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("named");
    QTest::newRow("space") << u"a b@mail.ru"_s << u"пробел"_s;
    // The address has a comma, a space and a second "@"; the message has to name the comma.
    QTest::newRow("two addresses") << u"a@x.ru, b@x.ru"_s << u"запятая"_s;
    QTest::newRow("character shown") << u"a(b)@mail.ru"_s << u"«(»"_s;
    // Shown as itself, a zero-width space would leave the quotation marks looking empty, so its
    // code is expected.
    QTest::newRow("invisible character by its code") << u"a\u200bb@mail.ru"_s << u"«U+200B»"_s;
    // Only the stem of the Russian word is given, so that its case endings all match.
    QTest::newRow("dot") << u"a..b@mail.ru"_s << u"точк"_s;
    QTest::newRow("no at") << u"a.mail.ru"_s << u"«@»"_s;
}

void TestAddressUtils::problemTextNamesTheFault()
{
    QFETCH(QString, address);
    QFETCH(QString, named);
    const QString text = AddressUtils::addressProblemText(address);
    // On failure the whole message is printed, since the fragment alone would not show what came
    // out.
    QVERIFY2(text.contains(named), qPrintable(text));
}

// Each address goes through three functions: the form with an ASCII domain, the need for SMTPUTF8,
// and the key for comparing mailboxes.
void TestAddressUtils::internationalForms_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("ascii");
    QTest::addColumn<bool>("smtpUtf8");
    QTest::addColumn<QString>("key");
    // asciiAddress() keeps the letter case of an ASCII address; only the key is in lower case.
    QTest::newRow("ascii") << u"Ivan@Mail.RU"_qs << u"Ivan@Mail.RU"_qs << false << u"ivan@mail.ru"_qs;
    // SMTPUTF8 is not needed when just the domain is outside ASCII, because the domain has an
    // ASCII form.
    QTest::newRow("cyrillic domain") << u"ivan@Почта.РФ"_qs << u"ivan@xn--80a1acny.xn--p1ai"_qs << false
                                     << u"ivan@xn--80a1acny.xn--p1ai"_qs;
    // A domain already in ASCII form is passed through with its capitals, and the key still lowers
    // them.
    QTest::newRow("domain already ascii")
        << u"ivan@XN--80A1ACNY.xn--p1ai"_qs << u"ivan@XN--80A1ACNY.xn--p1ai"_qs << false
        << u"ivan@xn--80a1acny.xn--p1ai"_qs;
    // A local part has no ASCII form: it stays as written and makes SMTPUTF8 necessary.
    QTest::newRow("cyrillic local") << u"пример@почта.рф"_qs << u"пример@xn--80a1acny.xn--p1ai"_qs << true
                                    << u"пример@xn--80a1acny.xn--p1ai"_qs;
    // Outer spaces survive in the address but are trimmed from the key.
    QTest::newRow("spaces around") << u" a@b.ru "_qs << u" a@b.ru "_qs << false << u"a@b.ru"_qs;
    // Without "@" no part is taken as a domain, so nothing is converted.
    QTest::newRow("no at") << u"почта"_qs << u"почта"_qs << true << u"почта"_qs;
}

void TestAddressUtils::internationalForms()
{
    QFETCH(QString, address);
    QFETCH(QString, ascii);
    QFETCH(bool, smtpUtf8);
    QFETCH(QString, key);
    QCOMPARE(AddressUtils::asciiAddress(address), ascii);
    QCOMPARE(AddressUtils::needsSmtpUtf8(address), smtpUtf8);
    QCOMPARE(AddressUtils::mailboxKey(address), key);
}

void TestAddressUtils::mailboxKeyIgnoresLetterCase_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");
    QTest::newRow("local part") << u"Anna@x.ru"_qs << u"anna@x.ru"_qs << true;
    QTest::newRow("all capitals") << u"ANNA@X.RU"_qs << u"anna@x.ru"_qs << true;
    QTest::newRow("domain") << u"anna@X.Ru"_qs << u"anna@x.ru"_qs << true;
    QTest::newRow("cyrillic local part") << u"Анна@почта.рф"_qs << u"аННА@ПОЧТА.РФ"_qs << true;
    QTest::newRow("cyrillic yo") << u"Ёлка@x.ru"_qs << u"ёлка@x.ru"_qs << true;
    QTest::newRow("greek final sigma") << u"ΣΟΦΙΑ@x.gr"_qs << u"σοφια@x.gr"_qs << true;
    // The domains match because the key holds the ASCII form in lower case, whichever way the
    // address was written.
    QTest::newRow("idn domain and its ascii form")
        << u"Ivan@Почта.РФ"_qs << u"ivan@XN--80A1ACNY.xn--p1ai"_qs << true;
    // One side has a single accented letter, the other an "e" followed by U+0301; they are equal
    // only if the key normalises Unicode.
    QTest::newRow("composed and decomposed accent") << u"Zoé@x.fr"_qs << u"zoe\u0301@x.fr"_qs << true;
    QTest::newRow("different local parts") << u"anna@x.ru"_qs << u"anna1@x.ru"_qs << false;
    QTest::newRow("different domains") << u"anna@x.ru"_qs << u"anna@x.com"_qs << false;
    // The first letter on the left is Cyrillic. Look-alikes are different mailboxes and must not
    // be merged.
    QTest::newRow("cyrillic and latin look-alikes") << u"аnna@x.ru"_qs << u"anna@x.ru"_qs << false;
    // In Unicode "ё" decomposes into "е" and a combining mark, so a key that dropped such marks
    // would wrongly join these two.
    QTest::newRow("e and yo") << u"елка@x.ru"_qs << u"ёлка@x.ru"_qs << false;
}

void TestAddressUtils::mailboxKeyIgnoresLetterCase()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);
    // Only equality is compared here; the exact text of a key is checked in internationalForms().
    QCOMPARE(AddressUtils::mailboxKey(first) == AddressUtils::mailboxKey(second), same);
}

// The entry is split at the first "[": the address is what stands before it, the name is what
// follows less its last character, whatever that character is.
void TestAddressUtils::recipientParts_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    QTest::newRow("address alone") << u"a@b.ru"_qs << u"a@b.ru"_qs << QString();
    QTest::newRow("with name") << u"a@b.ru[Иван Петров]"_qs << u"a@b.ru"_qs << u"Иван Петров"_qs;
    // The space before the bracket stays in the address; no trimming is expected.
    QTest::newRow("space before bracket") << u"a@b.ru [X]"_qs << u"a@b.ru "_qs << u"X"_qs;
    QTest::newRow("starts with bracket") << u"[X]"_qs << QString() << u"X"_qs;
    // Nothing follows the bracket, so there is no last character to drop and the name is empty.
    QTest::newRow("bracket last") << u"a@b.ru["_qs << u"a@b.ru"_qs << QString();
    QTest::newRow("empty brackets") << u"a@b.ru[]"_qs << u"a@b.ru"_qs << QString();
    // The last character goes even when it is not a bracket: "Ivan" becomes "Iva", and "Ivan]xy"
    // below becomes "Ivan]x".
    QTest::newRow("no closing bracket") << u"a@b.ru[Ivan"_qs << u"a@b.ru"_qs << u"Iva"_qs;
    QTest::newRow("text after bracket") << u"a@b.ru[Ivan]xy"_qs << u"a@b.ru"_qs << u"Ivan]x"_qs;
    // A later "[" belongs to the name: "A[B]" loses its last character and gives "A[B".
    QTest::newRow("two brackets") << u"a@b.ru[A[B]"_qs << u"a@b.ru"_qs << u"A[B"_qs;
    // The Cyrillic name shows that a whole character is cut and not one byte of its UTF-8 form.
    QTest::newRow("last character not byte") << u"a@b.ru[Юля]"_qs << u"a@b.ru"_qs << u"Юля"_qs;
    QTest::newRow("empty entry") << QString() << QString() << QString();
}

void TestAddressUtils::recipientParts()
{
    QFETCH(QString, entry);
    QFETCH(QString, address);
    QFETCH(QString, name);
    QCOMPARE(AddressUtils::recipientAddress(entry), address);
    QCOMPARE(AddressUtils::recipientName(entry), name);
}

void TestAddressUtils::windowsDirFollowsXdgConfigHome()
{
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    // Several levels are missing on purpose: configDirectory() has to create the whole path and
    // not just its last folder.
    const QString config = temp.path() + u"/not/yet/there"_qs;
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    QCOMPARE(AddressUtils::configDirectory(), config);
    QVERIFY(QFileInfo(config).isDir());
}

void TestAddressUtils::windowsDirFallsBackToHomeConfig()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // HOME is moved to a temporary folder first, so that .config is created there and not in the
    // real home.
    qputenv("HOME", home.path().toUtf8());
    // The variable has to go, as the test before this one sets it in the same process and it would
    // take precedence over HOME.
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(AddressUtils::configDirectory(), home.path() + u"/.config"_qs);
    QVERIFY(QFileInfo(home.path() + u"/.config"_qs).isDir());
}

// Runs on QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestAddressUtils)
#include "TestAddressUtils.moc"
