// Settings in "QP.CFG": file shape byte for byte, the load rules (missing keys,
// names without case, quotes, stop at the first bad value), protected
// passwords, the check interval, the save at program end, "UpCheck" and the
// services file.
#include "common/services.h"
#include "store/secretbox.h"
#include "store/settings.h"
#include "store/storeerror.h"
#include "support/testdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using qp::Settings;

// Reads the literal as UTF-8, so a test can spell characters outside ASCII as bytes: "Caf\xc3\xa9"
// becomes four characters, the last one from two bytes.
QString S(const char *s)
{
    return QString::fromUtf8(s);
}

// The file text with LF written as CRLF, the line ending the store writes.
QByteArray crlf(const char *text)
{
    // The text handed in must hold bare LF only. A line that already ends in CRLF would come out
    // as CR CR LF and no longer match what the store writes.
    return QByteArray(text).replace("\n", "\r\n");
}

// Puts the body inside a complete file with the one section the settings are read from. The body
// has to bring its own four-space indentation and end with a newline, or the closing tag of the
// section would land on the body's last line.
QByteArray cfgWith(const char *sectionBody)
{
    return crlf("<?xml version='1.0' encoding='us-ascii' ?>\n"
                "<!-- Orpheus TO32XMLStore Data File -->\n"
                "<FORMS>\n"
                "  <TForm2>\n") +
           crlf(sectionBody) + crlf("  </TForm2>\n</FORMS>\n");
}

// Collects the raw text of every key in the order of keys(), without the key names. Two lists are
// equal only when each key holds the same text in both objects, so one comparison covers all the
// settings.
QStringList allRaw(const Settings &s)
{
    QStringList out;
    for (const auto &k : Settings::keys())
        out << s.raw(S(k.key));
    return out;
}

// Sets every key to a value that differs from its initial value.
void fillKnownValues(Settings &s)
{
    for (const auto &k : Settings::keys()) {
        // The value is derived from the key or from its initial value, so a new key gets a test
        // value with no change here, though the expected file in the byte-for-byte test would
        // still have to gain its lines.
        switch (k.kind) {
        case Settings::Kind::Text:
            // The part before the dot makes each text different: "pop3portedit.Text" becomes
            // "pop3portedit-v". Two keys written in each other's place would therefore show up in
            // the file.
            s.setText(S(k.key), S(k.key).section(QLatin1Char('.'), 0, 0) + QStringLiteral("-v"));
            break;
        case Settings::Kind::Checked:
            // The opposite of the initial state: keepunknowns starts as True and becomes False,
            // popssl goes the other way. A key that was never written or read would keep its
            // initial state and be noticed.
            s.setChecked(S(k.key), QByteArray(k.initial) != "True");
            break;
        case Settings::Kind::Value:
            // Seven is added to the initial number, so Seconds goes from 15 to 22 and maxrepeats
            // from 3 to 10. No number can end up equal to its initial value.
            s.setValue(S(k.key), QByteArray(k.initial).toLongLong() + 7);
            break;
        }
    }
}

TEST(SettingsKeys, ThirtyTwoKeysWithInitialValuesWhenNoFile)
{
    qptest::TestDir dir;
    Settings s(dir.path());
    // Asserted before anything else, so that a key added or dropped is noticed here by its count.
    // The byte-for-byte test further down has one element for each of the 32 keys and has to
    // change with it.
    ASSERT_EQ(Settings::keys().size(), 32);
    // A missing file is a successful load that leaves the initial values. The next check shows
    // that loading does not create the file; it appears with the first save.
    EXPECT_TRUE(s.load());
    EXPECT_FALSE(QFile::exists(s.fileName()));
    EXPECT_EQ(s.fileName(), dir.file(S("QP.CFG")));
    EXPECT_EQ(s.text(S("pop3portedit.Text")), S("110"));
    EXPECT_EQ(s.text(S("smtpportedit.Text")), S("25"));
    EXPECT_EQ(s.text(S("smtpauthenticationbox.Text")), S("None"));
    EXPECT_TRUE(s.checked(S("keepunknowns.Checked")));
    EXPECT_TRUE(s.checked(S("runonstartup.Checked")));
    EXPECT_EQ(s.value(S("maxrepeats.Value")), 3);
    EXPECT_EQ(s.value(S("Seconds.Value")), 15);
    EXPECT_EQ(s.value(S("maxbccs.Value")), 0);
    EXPECT_EQ(s.text(S("newuserleveledit.Text")), S("1"));
    EXPECT_EQ(s.text(S("defaultvisitorleveledit.Text")), S("1"));
    EXPECT_EQ(s.text(S("defaultmodeedit.Text")), S("HTML"));
    EXPECT_EQ(s.text(S("blognameedit.Text")), QString());
    EXPECT_FALSE(s.checked(S("configcompleted.Checked")));
    EXPECT_FALSE(s.checked(S("automatedmailcheck.Checked")));
    EXPECT_TRUE(s.rescheduleQuilldrops);
}

TEST(SettingsKeys, AccessIgnoresCaseAndRefusesUnknownKeysAndWrongKinds)
{
    qptest::TestDir dir;
    Settings s(dir.path());
    // The key is set under one spelling and read under another, and both must reach the same
    // entry; a lookup that kept case would throw at the set, as it does for an unknown key.
    s.setText(S("pop3hostEDIT.text"), S("pop.example.org"));
    EXPECT_EQ(s.text(S("POP3hostedit.Text")), S("pop.example.org"));
    // An unknown key and a key of another kind both throw std::invalid_argument. Neither falls
    // back to an empty or zero value, so a misspelt key cannot pass for a setting that is merely
    // unset.
    EXPECT_THROW(s.text(S("nosuch.Text")), std::invalid_argument);
    EXPECT_THROW(s.checked(S("maxbccs.Value")), std::invalid_argument);
    EXPECT_THROW(s.setValue(S("popssl.Checked"), 1), std::invalid_argument);

    // setRaw keeps the file form and refuses text that would stop the next load.
    s.setRaw(S("popssl.Checked"), S("true"));
    // The lower-case "true" is accepted but stored as "True", the form in which the file holds it.
    EXPECT_EQ(s.raw(S("popssl.Checked")), S("True"));
    EXPECT_THROW(s.setRaw(S("maxbccs.Value"), S("12a")), std::invalid_argument);
    EXPECT_THROW(s.setRaw(S("popssl.Checked"), S("yes")), std::invalid_argument);
    // The refused calls above must leave the values alone: maxbccs still has its initial 0, and
    // popssl keeps the True from the accepted setRaw.
    EXPECT_EQ(s.value(S("maxbccs.Value")), 0);
    EXPECT_TRUE(s.checked(S("popssl.Checked")));
}

TEST(SettingsFile, WrittenByteForByteInKeyOrder)
{
    qptest::TestDir dir;
    // Without a box the password keys behave like other text, which is what makes a fixed expected
    // file possible: protected text differs at each protection.
    Settings s(dir.path()); // no SecretBox: passwords go out as they are
    fillKnownValues(s);
    // The inner quotes are written as they are, with no escape, so the reader must not end the
    // value at the first quote it meets after the opening one. The load at the end of this test
    // checks that.
    s.setText(S("blognameedit.Text"), S("My \"Quiet\" List"));
    // An empty text still gets its element, with value="" in it; the key is not left out of the
    // file.
    s.setText(S("forwardtoedit.Text"), QString());
    ASSERT_TRUE(s.save());
    // The order is that of Settings::keys(), not the alphabet: blogauthoredit follows
    // smtpusernameedit and maxbccs comes last. Moving an entry in the key table therefore changes
    // the file and breaks this comparison, even when every value is still right.
    const QByteArray golden = cfgWith("    <automatedmailcheck>\n"
                                      "      <Checked value=\"True\"/>\n"
                                      "    </automatedmailcheck>\n"
                                      "    <Days>\n"
                                      "      <Value value=\"7\"/>\n"
                                      "    </Days>\n"
                                      "    <forwardtoedit>\n"
                                      "      <Text value=\"\"/>\n"
                                      "    </forwardtoedit>\n"
                                      "    <forwardunknowns>\n"
                                      "      <Checked value=\"True\"/>\n"
                                      "    </forwardunknowns>\n"
                                      "    <Hours>\n"
                                      "      <Value value=\"7\"/>\n"
                                      "    </Hours>\n"
                                      "    <keepunknowns>\n"
                                      "      <Checked value=\"False\"/>\n"
                                      "    </keepunknowns>\n"
                                      "    <Minutes>\n"
                                      "      <Value value=\"7\"/>\n"
                                      "    </Minutes>\n"
                                      "    <POP3hostedit>\n"
                                      "      <Text value=\"POP3hostedit-v\"/>\n"
                                      "    </POP3hostedit>\n"
                                      "    <pop3passwordedit>\n"
                                      "      <Text value=\"pop3passwordedit-v\"/>\n"
                                      "    </pop3passwordedit>\n"
                                      "    <pop3portedit>\n"
                                      "      <Text value=\"pop3portedit-v\"/>\n"
                                      "    </pop3portedit>\n"
                                      "    <pop3usernameedit>\n"
                                      "      <Text value=\"pop3usernameedit-v\"/>\n"
                                      "    </pop3usernameedit>\n"
                                      "    <runonstartup>\n"
                                      "      <Checked value=\"False\"/>\n"
                                      "    </runonstartup>\n"
                                      "    <Seconds>\n"
                                      "      <Value value=\"22\"/>\n"
                                      "    </Seconds>\n"
                                      "    <sendhelp>\n"
                                      "      <Checked value=\"True\"/>\n"
                                      "    </sendhelp>\n"
                                      "    <smtpauthenticationbox>\n"
                                      "      <Text value=\"smtpauthenticationbox-v\"/>\n"
                                      "    </smtpauthenticationbox>\n"
                                      "    <smtpfromaddress>\n"
                                      "      <Text value=\"smtpfromaddress-v\"/>\n"
                                      "    </smtpfromaddress>\n"
                                      "    <smtphostedit>\n"
                                      "      <Text value=\"smtphostedit-v\"/>\n"
                                      "    </smtphostedit>\n"
                                      "    <smtppasswordedit>\n"
                                      "      <Text value=\"smtppasswordedit-v\"/>\n"
                                      "    </smtppasswordedit>\n"
                                      "    <smtpportedit>\n"
                                      "      <Text value=\"smtpportedit-v\"/>\n"
                                      "    </smtpportedit>\n"
                                      "    <smtpusernameedit>\n"
                                      "      <Text value=\"smtpusernameedit-v\"/>\n"
                                      "    </smtpusernameedit>\n"
                                      "    <blogauthoredit>\n"
                                      "      <Text value=\"blogauthoredit-v\"/>\n"
                                      "    </blogauthoredit>\n"
                                      "    <blognameedit>\n"
                                      "      <Text value=\"My \"Quiet\" List\"/>\n"
                                      "    </blognameedit>\n"
                                      "    <newuserleveledit>\n"
                                      "      <Text value=\"newuserleveledit-v\"/>\n"
                                      "    </newuserleveledit>\n"
                                      "    <defaultmodeedit>\n"
                                      "      <Text value=\"defaultmodeedit-v\"/>\n"
                                      "    </defaultmodeedit>\n"
                                      "    <defaultvisitorleveledit>\n"
                                      "      <Text value=\"defaultvisitorleveledit-v\"/>\n"
                                      "    </defaultvisitorleveledit>\n"
                                      "    <maxrepeats>\n"
                                      "      <Value value=\"10\"/>\n"
                                      "    </maxrepeats>\n"
                                      "    <Verboselogging>\n"
                                      "      <Checked value=\"True\"/>\n"
                                      "    </Verboselogging>\n"
                                      "    <sslcheckbox>\n"
                                      "      <Checked value=\"True\"/>\n"
                                      "    </sslcheckbox>\n"
                                      "    <popssl>\n"
                                      "      <Checked value=\"True\"/>\n"
                                      "    </popssl>\n"
                                      "    <silentmode>\n"
                                      "      <Checked value=\"True\"/>\n"
                                      "    </silentmode>\n"
                                      "    <configcompleted>\n"
                                      "      <Checked value=\"True\"/>\n"
                                      "    </configcompleted>\n"
                                      "    <maxbccs>\n"
                                      "      <Value value=\"7\"/>\n"
                                      "    </maxbccs>\n");
    EXPECT_EQ(dir.readFile(S("QP.CFG")), golden);

    Settings back(dir.path());
    ASSERT_TRUE(back.load());
    // Reading the file into a fresh object must give back every raw value, including the empty
    // forwardtoedit, whose expected text is the same as its initial one.
    EXPECT_EQ(allRaw(back), allRaw(s));
    EXPECT_EQ(back.text(S("blognameedit.Text")), S("My \"Quiet\" List"));
}

TEST(SettingsFile, NamesMatchWithoutCaseAndQuotesFollowTheLineRule)
{
    qptest::TestDir dir;
    // Section, element and attribute-holder names are all spelt in another case than the store
    // writes. One value has quotes inside it, one is held in single quotes, and the check box says
    // "true" in lower case.
    dir.writeFile(S("QP.CFG"), crlf("<?xml version='1.0' encoding='us-ascii' ?>\n"
                                    "<forms>\n"
                                    "  <tform2>\n"
                                    "    <POP3PORTEDIT>\n"
                                    "      <text value=\"995\"/>\n"
                                    "    </POP3PORTEDIT>\n"
                                    "    <BlogNameEdit>\n"
                                    "      <TEXT value=\"He said \"hi\" twice\"/>\n"
                                    "    </BlogNameEdit>\n"
                                    "    <blogauthoredit>\n"
                                    "      <Text value='O Author'/>\n"
                                    "    </blogauthoredit>\n"
                                    "    <POPSSL>\n"
                                    "      <checked value=\"true\"/>\n"
                                    "    </POPSSL>\n"
                                    "  </tform2>\n"
                                    "</forms>\n"));
    Settings s(dir.path());
    ASSERT_TRUE(s.load());
    EXPECT_EQ(s.text(S("pop3portedit.Text")), S("995"));
    // The value runs on past the quotes around hi, up to the one that closes the line's value.
    // Ending at the first inner quote would give only "He said ".
    EXPECT_EQ(s.text(S("blognameedit.Text")), S("He said \"hi\" twice"));
    // Single quotes serve as delimiters too and are not part of the value.
    EXPECT_EQ(s.text(S("blogauthoredit.Text")), S("O Author"));
    EXPECT_TRUE(s.checked(S("popssl.Checked")));
    // Keys the file lacks keep their values.
    EXPECT_EQ(s.text(S("smtpportedit.Text")), S("25"));
    EXPECT_EQ(s.value(S("Seconds.Value")), 15);
}

TEST(SettingsFile, LinesOutsideFormsAndOtherSectionsSurviveASave)
{
    qptest::TestDir dir;
    // The foreign section stands before the program's own one, a comment stands before the FORMS
    // element and a line of text after it. None of them means anything to the settings, and a save
    // has to carry each of them over.
    dir.writeFile(S("QP.CFG"), crlf("<?xml version='1.0' encoding='us-ascii' ?>\n"
                                    "<!-- Orpheus TO32XMLStore Data File -->\n"
                                    "<!-- kept before -->\n"
                                    "<FORMS>\n"
                                    "  <TForm9>\n"
                                    "    <x>\n"
                                    "      <Text value=\"other\"/>\n"
                                    "    </x>\n"
                                    "  </TForm9>\n"
                                    "  <TForm2>\n"
                                    "    <blognameedit>\n"
                                    "      <Text value=\"Old\"/>\n"
                                    "    </blognameedit>\n"
                                    "  </TForm2>\n"
                                    "</FORMS>\n"
                                    "trailing note\n"));
    Settings s(dir.path());
    ASSERT_TRUE(s.load());
    s.setText(S("blognameedit.Text"), S("New"));
    ASSERT_TRUE(s.save());
    const QByteArray out = dir.readFile(S("QP.CFG"));
    // The foreign section also keeps its place as the first one inside FORMS, so the rewritten
    // section may not be put in front of it.
    EXPECT_TRUE(out.startsWith(crlf("<?xml version='1.0' encoding='us-ascii' ?>\n"
                                    "<!-- Orpheus TO32XMLStore Data File -->\n"
                                    "<!-- kept before -->\n"
                                    "<FORMS>\n"
                                    "  <TForm9>\n")));
    EXPECT_TRUE(out.endsWith(crlf("</FORMS>\ntrailing note\n")));
    // The program's own section is replaced as a whole. A save that added a second section would
    // leave two of them, with the old list name still in the file.
    EXPECT_EQ(out.count("<TForm2>"), 1);
    EXPECT_EQ(out.count("Old"), 0);
    Settings back(dir.path());
    ASSERT_TRUE(back.load());
    EXPECT_EQ(back.text(S("blognameedit.Text")), S("New"));
}

TEST(SettingsFile, FileWithoutFormsGetsHeaderAndFormsInFront)
{
    qptest::TestDir dir;
    dir.writeFile(S("QP.CFG"), "just some text\r\n");
    Settings s(dir.path());
    ASSERT_TRUE(s.load()); // nothing to read, no error
    // The temporary on the right has never loaded anything, so it holds the initial values.
    // Equality shows that a file without a FORMS element changed none of the 32 keys.
    EXPECT_EQ(allRaw(s), allRaw(Settings(dir.path())));
    ASSERT_TRUE(s.save());
    const QByteArray out = dir.readFile(S("QP.CFG"));
    // The text found in the file is kept although it is not in the store's format: the header and
    // a full FORMS block go in front of it, and the text follows the closing tag.
    EXPECT_TRUE(out.startsWith(crlf("<?xml version='1.0' encoding='us-ascii' ?>\n"
                                    "<!-- Orpheus TO32XMLStore Data File -->\n"
                                    "<FORMS>\n"
                                    "  <TForm2>\n")));
    EXPECT_TRUE(out.endsWith(crlf("</FORMS>\njust some text\n")));
}

// Loading stops at the first value that does not convert: that key and every
// later one keep the values they had before the load; earlier ones load.
TEST(SettingsLoad, StopsAtTheFirstValueThatDoesNotConvert)
{
    struct Case {
        // The complete element line for Days, so a case can vary everything inside the quotes.
        const char *daysLine;
        bool stops;
    };
    // The conversion is strict: no blanks around the number, no empty text, nothing that overflows
    // 64 bits. A minus sign is fine, so -3 loads and the keys behind it are read as well.
    const Case cases[] = {
        {"<Value value=\"\"/>", true},                     // empty is not a number
        {"<Value value=\"12a\"/>", true},                  // letters
        {"<Value value=\" 12\"/>", true},                  // no trimming
        {"<Value value=\"+\"/>", true},                    // a sign alone
        {"<Value value=\"99999999999999999999\"/>", true}, // beyond 64 bits
        {"<Value value=\"12\"/>", false},
        {"<Value value=\"-3\"/>", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.daysLine);
        qptest::TestDir dir;
        // Days sits between a key that must still load and three keys that must not once it fails.
        // Automatedmailcheck comes before Days both in this text and in the key order, and the
        // other three come after it in both.
        const QByteArray body =
            QByteArray("    <automatedmailcheck>\n      <Checked value=\"True\"/>\n"
                       "    </automatedmailcheck>\n    <Days>\n      ") +
            c.daysLine +
            "\n    </Days>\n"
            "    <Hours>\n      <Value value=\"5\"/>\n    </Hours>\n"
            "    <maxbccs>\n      <Value value=\"40\"/>\n    </maxbccs>\n"
            "    <blognameedit>\n      <Text value=\"From file\"/>\n    </blognameedit>\n";
        dir.writeFile(S("QP.CFG"), cfgWith(body.constData()));
        Settings s(dir.path());
        // The values set before the load differ from the initial ones and from those in the file.
        // Hours, for instance, starts at 0, is set to 1 here and is 5 in the file, so a 1
        // afterwards can only mean that the load left it alone, not that it reset it.
        s.setValue(S("Days.Value"), 2);
        s.setValue(S("Hours.Value"), 1);
        s.setValue(S("maxbccs.Value"), 9);
        s.setText(S("blognameedit.Text"), S("Before"));
        ASSERT_TRUE(s.load());
        // Holds in every case, also when the load stops: the key comes before Days, so its True
        // has been taken over by then. A load that rolled everything back would leave the initial
        // False.
        EXPECT_TRUE(s.checked(S("automatedmailcheck.Checked")));
        if (c.stops) {
            EXPECT_EQ(s.value(S("Days.Value")), 2);
            EXPECT_EQ(s.value(S("Hours.Value")), 1);
            EXPECT_EQ(s.value(S("maxbccs.Value")), 9);
            EXPECT_EQ(s.text(S("blognameedit.Text")), S("Before"));
        } else {
            // A good Days value lets the load go on to the last key, so the values set before it
            // are all replaced.
            EXPECT_EQ(s.value(S("Hours.Value")), 5);
            EXPECT_EQ(s.value(S("maxbccs.Value")), 40);
            EXPECT_EQ(s.text(S("blognameedit.Text")), S("From file"));
        }
    }
}

TEST(SettingsLoad, CheckedAcceptsTrueAndFalseInAnyCaseOnly)
{
    // The number is 1 or 0 for the state the text must give, and -1 for a text that is refused.
    // "True " is refused for its trailing blank alone, and "1" is not a way to write True.
    const std::pair<const char *, int> cases[] = {{"True", 1}, {"FALSE", 0}, {"true", 1},  {"yes", -1},
                                                  {"1", -1},   {"", -1},     {"True ", -1}};
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        qptest::TestDir dir;
        const QByteArray body = QByteArray("    <automatedmailcheck>\n      <Checked value=\"") + text +
                                "\"/>\n    </automatedmailcheck>\n"
                                "    <Seconds>\n      <Value value=\"40\"/>\n    </Seconds>\n";
        dir.writeFile(S("QP.CFG"), cfgWith(body.constData()));
        Settings s(dir.path());
        // Set to True, the opposite of the initial state, so that a refused text can be seen to
        // keep it; for "FALSE" the same line shows that the load really clears it.
        s.setChecked(S("automatedmailcheck.Checked"), true);
        ASSERT_TRUE(s.load());
        if (expected < 0) {
            EXPECT_TRUE(s.checked(S("automatedmailcheck.Checked")));
            // Seconds follows in the file with 40 but keeps its initial 15: the refused text ends
            // the load and is not just skipped.
            EXPECT_EQ(s.value(S("Seconds.Value")), 15);
        } else {
            EXPECT_EQ(s.checked(S("automatedmailcheck.Checked")), expected == 1);
            EXPECT_EQ(s.value(S("Seconds.Value")), 40);
        }
    }
}

TEST(SettingsPasswords, PlainPasswordFromAnOldFileIsProtectedAtTheNextSave)
{
    qptest::TestDir dir;
    // The folder "keys" does not exist yet. Protecting the first password at the save below has to
    // make the folder and the key file.
    qp::SecretBox box(dir.file(S("keys/secret.key")));
    dir.writeFile(S("QP.CFG"), cfgWith("    <pop3passwordedit>\n      <Text value=\"Hunter2!pop\"/>\n"
                                       "    </pop3passwordedit>\n"
                                       "    <smtppasswordedit>\n      <Text value=\"\"/>\n"
                                       "    </smtppasswordedit>\n"));
    Settings s(dir.path(), &box);
    ASSERT_TRUE(s.load());
    // A stored text without the "qpenc1:" prefix is taken as the password itself, which lets a
    // file with plain passwords load.
    EXPECT_EQ(s.text(S("pop3passwordedit.Text")), S("Hunter2!pop"));
    EXPECT_EQ(s.text(S("smtppasswordedit.Text")), QString());
    s.setText(S("smtppasswordedit.Text"), S("smtp secret"));
    const qp::Result<> saved = s.save();
    ASSERT_TRUE(saved) << saved.error().toStdString();

    const QByteArray out = dir.readFile(S("QP.CFG"));
    EXPECT_FALSE(out.contains("Hunter2!pop"));
    EXPECT_FALSE(out.contains("smtp secret"));
    // Two protected values, one from the plain password in the old file and one from the password
    // set after the load. The first was never set again by the program, so the save alone converts
    // it.
    EXPECT_EQ(out.count("value=\"qpenc1:"), 2);

    Settings back(dir.path(), &box);
    ASSERT_TRUE(back.load());
    EXPECT_EQ(back.text(S("pop3passwordedit.Text")), S("Hunter2!pop"));
    EXPECT_EQ(back.text(S("smtppasswordedit.Text")), S("smtp secret"));

    // Saving again with unchanged passwords keeps the stored text as it was.
    ASSERT_TRUE(back.save());
    // Protecting the same text twice gives different results, so equal bytes show that the save
    // reused the stored text and did not protect the password again.
    EXPECT_EQ(dir.readFile(S("QP.CFG")), out);
    // A changed password gets a fresh protected value.
    back.setText(S("pop3passwordedit.Text"), S("changed"));
    ASSERT_TRUE(back.save());
    Settings third(dir.path(), &box);
    ASSERT_TRUE(third.load());
    EXPECT_EQ(third.text(S("pop3passwordedit.Text")), S("changed"));
}

// A password is held protected in memory too: it is opened each time it is
// asked for, so with the key file gone after the load nothing of it is left
// in the settings object, and it opens again once the key is back. A
// connection's credential is the same: opened at its login only.
TEST(SettingsPasswords, HeldProtectedAndOpenedOnlyWhenAsked)
{
    qptest::TestDir dir;
    const QString keyFile = dir.file(S("secret.key"));
    qp::SecretBox box(keyFile);
    {
        // This object only prepares the folder: its save makes the key file and writes both
        // passwords in protected form. The scope ends before the load, so nothing it holds can
        // help the object under test.
        Settings first(dir.path(), &box);
        first.setText(S("pop3passwordedit.Text"), S("Hunter2!pop"));
        first.setText(S("smtppasswordedit.Text"), S("smtp secret"));
        ASSERT_TRUE(first.save());
    }
    Settings s(dir.path(), &box);
    ASSERT_TRUE(s.load());
    // The credential is taken while the key file is there and used again further down while it is
    // gone, which shows whether it carries the opened password or only the protected text.
    const qp::Credential pop = s.credential(S("pop3passwordedit.Text"));
    EXPECT_EQ(pop.reveal(), QByteArray("Hunter2!pop"));
    EXPECT_EQ(s.text(S("smtppasswordedit.Text")), S("smtp secret"));
    // The same stored password is the same login; a typed one is not taken
    // for it by its text.
    EXPECT_TRUE(pop == s.credential(S("pop3passwordedit.Text")));

    // The key's bytes are kept so that the very same key can be put back. A newly made one would
    // not open the stored passwords.
    const QByteArray key = dir.readFile(S("secret.key"));
    ASSERT_TRUE(QFile::remove(keyFile));
    // With the key gone, a password reads as empty text; no exception is thrown and the protected
    // text is not handed out. The same goes for raw() and for the credential taken earlier.
    EXPECT_EQ(s.text(S("pop3passwordedit.Text")), QString());
    EXPECT_EQ(s.raw(S("smtppasswordedit.Text")), QString());
    EXPECT_TRUE(pop.reveal().isEmpty());
    dir.writeFile(S("secret.key"), key);
    // The failed attempts in between leave no trace: the key file is read again when the password
    // is asked for, so the credential and the settings both open once it is back.
    EXPECT_EQ(pop.reveal(), QByteArray("Hunter2!pop"));
    EXPECT_EQ(s.text(S("pop3passwordedit.Text")), S("Hunter2!pop"));
}

TEST(Credential, WipeClearsItsOwnCopyOnly)
{
    QByteArray mine("s3cret-Pass");
    // The copy shares its buffer with the first array, as QByteArray copies do until one is
    // changed. The wipe must not write through to that shared buffer, or this second holder would
    // lose its text.
    const QByteArray shared = mine;
    qp::Credential::wipe(mine);
    EXPECT_TRUE(mine.isEmpty());
    EXPECT_EQ(shared, QByteArray("s3cret-Pass"));
    QString text = S("s3cret-Pass");
    qp::Credential::wipe(text);
    EXPECT_TRUE(text.isEmpty());
    // A credential made from typed text needs no key file: it reveals the text as bytes.
    const qp::Credential plain(S("typed"));
    EXPECT_EQ(qp::RevealedSecret(plain).bytes(), QByteArray("typed"));
    // A default credential and one made from a null string both count as empty, so no password is
    // an ordinary state here and not an error.
    EXPECT_TRUE(qp::Credential().reveal().isEmpty());
    EXPECT_TRUE(qp::Credential(QString()).isEmpty());
}

// A protected value that does not open here (altered, made under another
// key, key file gone, damaged) is never taken for the password: it reads
// empty, the setting and the reason are reported, and every save writes the
// stored text back unchanged until a new password is given. (Taking it for a
// plain password used to encrypt the ciphertext again and lose the real one.)
TEST(SettingsPasswords, ValueThatDoesNotOpenIsReportedAndKeptUntilReplaced)
{
    struct Case {
        const char *name;
        // Receives the test folder and a correctly protected text. It may change the key file, and
        // what it returns goes into QP.CFG as the stored password.
        std::function<QString(qptest::TestDir &, const QString &stored)> prepare; // returns the file text
        // A part of the reason the settings must report; the full wording is left open.
        const char *reason;
    };
    const Case cases[] = {
        {"altered",
         [](qptest::TestDir &, const QString &stored) {
             // The replaced character is again a base64 letter, so the text still decodes and
             // keeps its length. It fails only when it is opened, which is why the reason is the
             // same as for a text made under another key.
             QString flipped = stored;
             const qsizetype at = flipped.size() - 4;
             flipped[at] = flipped[at] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
             return flipped;
         },
         "another key"},
        {"other key",
         [](qptest::TestDir &dir, const QString &) {
             // This box writes its own key file next to the first one, so the text is well formed
             // but the key in secret.key does not open it.
             qp::SecretBox theirs(dir.file(S("their.key")));
             return theirs.protect(S("pw"));
         },
         "another key"},
        {"key file gone",
         [](qptest::TestDir &dir, const QString &stored) {
             // The stored text was protected before this function is called, so the key file
             // exists by now and removing it leaves a text that nothing can open.
             QFile::remove(dir.file(S("secret.key")));
             return stored;
         },
         "is missing"},
        {"damaged", [](qptest::TestDir &, const QString &) { return S("qpenc1:not*base64"); }, "damaged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qptest::TestDir dir;
        qp::SecretBox box(dir.file(S("secret.key")));
        const QString text = c.prepare(dir, box.protect(S("pw")));
        // All the cases must carry the prefix. Without it the text would be read as a plain
        // password and the test would check something else.
        ASSERT_TRUE(text.startsWith(S("qpenc1:")));
        const QByteArray body = "    <pop3passwordedit>\n      <Text value=\"" + text.toLatin1() +
                                "\"/>\n    </pop3passwordedit>\n";
        dir.writeFile(S("QP.CFG"), cfgWith(body.constData()));
        Settings s(dir.path(), &box);
        // A password that cannot be opened does not fail the load, nor does it stop it as a bad
        // number would; it is reported through undecryptable().
        ASSERT_TRUE(s.load());
        EXPECT_EQ(s.text(S("pop3passwordedit.Text")), QString());
        const auto unopened = s.undecryptable();
        ASSERT_EQ(unopened.size(), 1);
        EXPECT_EQ(unopened[0].key, S("pop3passwordedit.Text"));
        EXPECT_TRUE(unopened[0].reason.contains(S(c.reason))) << unopened[0].reason.toStdString();

        // Other settings saved, and a form saved with the password left empty:
        // the stored text stays as it was.
        s.setText(S("blognameedit.Text"), S("Changed"));
        // An empty text set over a value that did not open does not count as a new password.
        // Otherwise saving a form whose password box shows empty would wipe out a password that a
        // restored key could still open.
        s.setText(S("pop3passwordedit.Text"), QString());
        ASSERT_TRUE(s.save());
        EXPECT_TRUE(dir.readFile(S("QP.CFG")).contains("<Text value=\"" + text.toLatin1() + "\"/>"));
        Settings again(dir.path(), &box);
        ASSERT_TRUE(again.load());
        // The stored text went back unchanged, so a fresh load meets the same problem and reports
        // it again.
        EXPECT_EQ(again.undecryptable().size(), 1);

        // The password given again replaces it.
        again.setText(S("pop3passwordedit.Text"), S("new pw"));
        // The report is dropped as soon as a new password is set, before anything is saved.
        EXPECT_TRUE(again.undecryptable().isEmpty());
        // Where the key file was removed, this save has to make a new one, since there is a
        // password to protect again.
        ASSERT_TRUE(again.save());
        Settings third(dir.path(), &box);
        ASSERT_TRUE(third.load());
        EXPECT_EQ(third.text(S("pop3passwordedit.Text")), S("new pw"));
        EXPECT_TRUE(third.undecryptable().isEmpty());
    }
}

TEST(SecretBox, KeyFileFromTheEnvironment)
{
    qptest::TestDir dir;
    // The variable belongs to the whole process, so it is removed right after the one call that
    // needs it and before any check. Left in place, it would give the last check here, and later
    // tests that ask for the default path, the wrong file.
    qputenv("QUILLPOST_KEY_FILE", dir.file(S("k/there.key")).toUtf8());
    const QString file = qp::SecretBox::defaultKeyFile();
    qunsetenv("QUILLPOST_KEY_FILE");
    EXPECT_EQ(file, dir.file(S("k/there.key")));
    EXPECT_TRUE(qp::SecretBox::defaultKeyFile().endsWith(S("/Quillpost/secret.key")));
}

TEST(SecretBox, RoundTripsAndRefusesWhatItDidNotProtect)
{
    qptest::TestDir dir;
    qp::SecretBox box(dir.file(S("sub/dir/secret.key")));
    QString plain;
    EXPECT_FALSE(box.unprotect(S("qpenc1:AAAA"), &plain)); // no key yet: nothing decodes
    // Trying to open something must not make a key. The file, and the folders above it, come only
    // with the first text that is protected.
    EXPECT_FALSE(QFile::exists(dir.file(S("sub/dir/secret.key"))));

    // Letters outside ASCII, quotes and angle brackets have to come back unchanged, so the
    // password is not limited to what the settings file could hold as plain ASCII.
    const QString secret = S("p\u00e4ss \"w\u00f6rd\" <x>");
    const QString a = box.protect(secret);
    const QString b = box.protect(secret);
    EXPECT_NE(a, b); // fresh nonce each time
    ASSERT_TRUE(box.unprotect(a, &plain));
    EXPECT_EQ(plain, secret);
    ASSERT_TRUE(box.unprotect(b, &plain));
    EXPECT_EQ(plain, secret);
    // Empty text stays empty and gets no prefix, so an unset password is not stored as a protected
    // value.
    EXPECT_EQ(box.protect(QString()), QString());

    // Each entry breaks one condition: the prefix, the base64, the length or the final check. The
    // prefix is 7 characters long, so mid(7, 20) takes the 20 characters behind it, which decode
    // to just 15 bytes.
    const QString bad[] = {
        secret,                         // plain text
        a.mid(1),                       // prefix damaged
        S("qpenc1:"),                   // nothing after the prefix
        S("qpenc1:!!!!"),               // not base64
        S("qpenc1:") + a.mid(7, 20),    // too short for nonce and tag
        a.left(a.size() - 2) + S("=="), // tag altered
    };
    for (const QString &t : bad) {
        SCOPED_TRACE(t.toStdString());
        EXPECT_FALSE(box.unprotect(t, &plain));
    }

    // The second box protects something first so that its own key file exists. Without that, the
    // refusal could come from a missing key and would say nothing about a different one.
    qp::SecretBox other(dir.file(S("other.key")));
    (void)other.protect(S("x"));
    EXPECT_FALSE(other.unprotect(a, &plain)); // another user's key
}

TEST(SecretBox, KeyFileIsOwnerOnlyAndReused)
{
    qptest::TestDir dir;
    const QString keyFile = dir.file(S("k/secret.key"));
    qp::SecretBox box(keyFile);
    // The key file is made by this first protect call, so the checks on its size and mode have to
    // follow it.
    const QString first = box.protect(S("one"));
    const QFileInfo info(keyFile);
    ASSERT_TRUE(info.exists());
    EXPECT_EQ(info.size(), 32);
    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(keyFile).constData(), &st), 0);
    // The mask keeps the set-id and sticky bits along with the nine permission bits, so the mode
    // must be exactly read and write for the owner.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const QByteArray key = dir.readFile(S("k/secret.key"));
    // A second box on the same path stands for the next program start. It has to use the key it
    // finds: a fresh key at each start would make every password saved before unreadable.
    qp::SecretBox again(keyFile);
    QString plain;
    (void)again.protect(S("two"));
    EXPECT_EQ(dir.readFile(S("k/secret.key")), key);
    ASSERT_TRUE(again.unprotect(first, &plain));
    EXPECT_EQ(plain, S("one"));
    EXPECT_TRUE(qp::SecretBox::defaultKeyFile().endsWith(S("/Quillpost/secret.key")));
}

TEST(SecretBox, UnusableKeyFileStopsTheSaveAndKeepsTheOldFile)
{
    qptest::TestDir dir;
    // One byte less than the 32 of a good key file.
    dir.writeFile(S("short.key"), QByteArray(31, 'k'));
    qp::SecretBox box(dir.file(S("short.key")));
    // The two directions fail differently: protect throws, because going on would mean storing the
    // password in clear, while unprotect just returns false.
    EXPECT_THROW(box.protect(S("pw")), qp::StoreError);
    QString plain;
    EXPECT_FALSE(box.unprotect(S("qpenc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), &plain));
    EXPECT_EQ(dir.readFile(S("short.key")), QByteArray(31, 'k')); // never replaced

    dir.writeFile(S("QP.CFG"),
                  cfgWith("    <blognameedit>\n      <Text value=\"Old\"/>\n    </blognameedit>\n"));
    const QByteArray before = dir.readFile(S("QP.CFG"));
    Settings s(dir.path(), &box);
    // Loading works with the bad key file because QP.CFG holds no protected value; the key matters
    // only once a password has to be saved.
    ASSERT_TRUE(s.load());
    s.setText(S("blognameedit.Text"), S("New"));
    s.setText(S("smtppasswordedit.Text"), S("in clear?"));
    // The exception from the box does not leave save(): it comes back as a failed result whose
    // text names the key file.
    const qp::Result<> saved = s.save();
    EXPECT_FALSE(saved);
    EXPECT_TRUE(saved.error().contains(S("short.key"))) << saved.error().toStdString();
    // The new list name was ready to be written too, yet the file is byte for byte the old one.
    // The passwords have to be protected before the file is replaced, since a failure after that
    // would leave a half-done save.
    EXPECT_EQ(dir.readFile(S("QP.CFG")), before);
    EXPECT_FALSE(s.savedSinceLoad());
    EXPECT_EQ(s.text(S("smtppasswordedit.Text")), S("in clear?")); // nothing lost in memory

    // With the passwords empty there is nothing to protect and the save goes through.
    s.setText(S("smtppasswordedit.Text"), QString());
    EXPECT_TRUE(s.save());
}

TEST(SettingsInterval, SumOfTheFourPartsAtLeastThirtySecondsWithoutWrap)
{
    struct Case {
        qint64 days, hours, minutes, seconds;
        // The expected result is 64-bit: 365 days are 31536000000 ms, past the 4294967295 a 32-bit
        // count can hold.
        quint64 ms;
    };
    // The parts are added up and a sum below 30000 ms is raised to it: 10 s gives 30000, 45 s
    // stays 45000, and 1 day, 2 h, 3 min and 4 s give 93784000. The -5 minutes come to -300000,
    // which must be raised as well and not turn into a huge unsigned number.
    const Case cases[] = {
        {0, 0, 0, 10, 30000},           {0, 0, 0, 0, 30000},
        {0, 0, 2, 0, 120000},           {0, 0, 0, 45, 45000},
        {0, 0, 0, 30, 30000},           {1, 2, 3, 4, 86400000ull + 7200000ull + 180000ull + 4000ull},
        {365, 0, 0, 0, 31536000000ull}, // beyond 32 bits
        {0, 0, -5, 0, 30000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.days << "/" << c.hours << "/" << c.minutes << "/" << c.seconds);
        qptest::TestDir dir;
        Settings s(dir.path());
        // All four parts are set in every case, zeros too, because Seconds starts at 15 and would
        // otherwise be added to the sum.
        s.setValue(S("Days.Value"), c.days);
        s.setValue(S("Hours.Value"), c.hours);
        s.setValue(S("Minutes.Value"), c.minutes);
        s.setValue(S("Seconds.Value"), c.seconds);
        EXPECT_EQ(s.checkIntervalMs(), c.ms);
    }
    qptest::TestDir dir;
    Settings s(dir.path());
    EXPECT_EQ(s.checkIntervalMs(), 30000u); // initial 15 s is raised
}

TEST(SettingsAtExit, SavesOnlyWhenSavingIsOnAndNothingWasSavedSinceTheLoad)
{
    qptest::TestDir dir;
    {
        Settings s(dir.path());
        ASSERT_TRUE(s.load());
        EXPECT_FALSE(s.savedSinceLoad());
        s.setText(S("blognameedit.Text"), S("first"));
        ASSERT_TRUE(s.saveAtExit());
        // A save at exit counts as a save, so a second call in the same run has nothing left to
        // do.
        EXPECT_TRUE(s.savedSinceLoad());
        EXPECT_TRUE(dir.readFile(S("QP.CFG")).contains("first"));
        // Saved already: a change afterwards is not written at exit.
        s.setText(S("blognameedit.Text"), S("second"));
        // Success here means only that nothing went wrong: the call returns true without writing,
        // and "second" exists in memory alone.
        ASSERT_TRUE(s.saveAtExit());
        EXPECT_FALSE(dir.readFile(S("QP.CFG")).contains("second"));
        // A new load re-arms the save at exit.
        ASSERT_TRUE(s.load());
        // The load also took "first" back from the file in place of the unsaved "second", and
        // cleared the mark that a save had been made.
        EXPECT_FALSE(s.savedSinceLoad());
        s.setText(S("blognameedit.Text"), S("third"));
        ASSERT_TRUE(s.saveAtExit());
        EXPECT_TRUE(dir.readFile(S("QP.CFG")).contains("third"));
    }
    {
        // After a cancel, saving is off: nothing is written at exit.
        Settings s(dir.path());
        ASSERT_TRUE(s.load());
        // Switched off after the load, with no save made since, so this switch is the only thing
        // that keeps the file from being written. The call still reports success.
        s.setSavingEnabled(false);
        s.setText(S("blognameedit.Text"), S("cancelled"));
        ASSERT_TRUE(s.saveAtExit());
        EXPECT_FALSE(dir.readFile(S("QP.CFG")).contains("cancelled"));
    }
}

// An existing QP.CFG that cannot be read: the load fails with the reason
// (logged at start-up), the values stay as they were, QPEXTRA.CFG still
// loads, and nothing this program does replaces the file: neither the save
// at exit nor a save asked for. Once it reads again, saving works again.
TEST(SettingsLoad, AFileThatCannotBeReadIsReportedAndNeverWrittenOver)
{
    struct Case {
        const char *name;
        bool needsNonRoot;                          // root opens a file of mode 000 all the same
        std::function<void(const QString &)> spoil; // makes <dir>/QP.CFG unreadable
        std::function<void(const QString &)> mend;  // and readable again (or nothing)
    };
    const auto cfgFile = [](const QString &d) { return d + S("/QP.CFG"); };
    // The functions return nothing, as the ASSERT macros inside them require. A failed ASSERT
    // leaves only the function it stands in, so the test body carries on after it.
    const Case cases[] = {
        {"a folder of that name", false, [&](const QString &d) { ASSERT_TRUE(QDir(d).mkdir(S("QP.CFG"))); },
         nullptr},
        // Opens, but every read fails, for root too.
        {"a link to a file that opens and cannot be read", false,
         [&](const QString &d) { ASSERT_TRUE(QFile::link(S("/proc/self/mem"), cfgFile(d))); }, nullptr},
        {"a file without read permission", true,
         [&](const QString &d) {
             QFile f(cfgFile(d));
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // The list name "Kept" is looked for after the file has been made readable again, to
             // show that its content outlived the refused saves.
             f.write(cfgWith("    <blognameedit>\n      <Text value=\"Kept\"/>\n    </blognameedit>\n"));
             f.close();
             // Permissions are taken away last, after the content is written and the file closed.
             ASSERT_TRUE(QFile::setPermissions(cfgFile(d), QFileDevice::Permissions()));
         },
         [&](const QString &d) {
             ASSERT_TRUE(QFile::setPermissions(cfgFile(d), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && ::geteuid() == 0)
            continue; // the other cases stand for it
        qptest::TestDir dir;
        // The value 6 differs from the default 3, so finding it after the load shows that
        // QPEXTRA.CFG was read although QP.CFG failed.
        dir.writeFile(S(qp::ExtraSettings::FileName), "bouncelimit=6\n");
        c.spoil(dir.path());
        const QFileInfo before(cfgFile(dir.path()));
        // The content cannot be compared while it cannot be read, so link, folder, time and size
        // stand in for it. A file of defaults put in its place would no longer be a link or a
        // folder.
        const auto unchanged = [&] {
            const QFileInfo after(cfgFile(dir.path()));
            EXPECT_EQ(after.isSymLink(), before.isSymLink());
            EXPECT_EQ(after.isDir(), before.isDir());
            EXPECT_EQ(after.lastModified(), before.lastModified());
            EXPECT_EQ(after.size(), before.size());
        };

        Settings s(dir.path());
        s.setText(S("blognameedit.Text"), S("Before"));
        const qp::Result<> loaded = s.load();
        EXPECT_FALSE(loaded);
        // The message gives the full path and then the reason, so the line in the log tells which
        // file is meant.
        EXPECT_TRUE(loaded.error().startsWith(S("Cannot read ") + cfgFile(dir.path()) + S(": ")))
            << loaded.error().toStdString();
        EXPECT_TRUE(s.unreadable());
        EXPECT_EQ(s.text(S("blognameedit.Text")), S("Before"));
        EXPECT_EQ(s.extra().number(qp::ExtraSettings::BounceLimit), 6);

        EXPECT_TRUE(s.saveAtExit()); // nothing to do: the load's failure was the report
        // The skipped save must not pass for a real one, so the mark stays unset.
        EXPECT_FALSE(s.savedSinceLoad());
        unchanged();
        const qp::Result<> saved = s.save();
        EXPECT_FALSE(saved);
        EXPECT_TRUE(saved.error().startsWith(S("Cannot write ") + cfgFile(dir.path())))
            << saved.error().toStdString();
        unchanged();
        // The refused save stops before QPEXTRA.CFG as well: it still has its single line, whereas
        // a completed save would have written every extra key into it.
        EXPECT_EQ(dir.readFile(S(qp::ExtraSettings::FileName)), QByteArray("bouncelimit=6\n"));

        if (c.mend) {
            c.mend(dir.path());
            // A later successful load of the same object clears the unreadable state, and the save
            // after it goes through again.
            ASSERT_TRUE(s.load());
            EXPECT_FALSE(s.unreadable());
            EXPECT_EQ(s.text(S("blognameedit.Text")), S("Kept"));
            EXPECT_TRUE(s.save());
        }
    }
}

TEST(UpCheckStore, RoundTripsInItsOwnFileAndSection)
{
    qptest::TestDir dir;
    // A missing file gives both flags their initial False; load() returns an object in any case.
    const qp::UpCheckStore none = qp::UpCheckStore::load(dir.path());
    EXPECT_FALSE(none.dontAskUpdate);
    EXPECT_FALSE(none.dontAskPatch);

    qp::UpCheckStore s;
    s.dontAskUpdate = true;
    ASSERT_TRUE(s.save(dir.path()));
    // The layout is the one QP.CFG has, with a section name of its own. Both flags are written,
    // also the one that was never set, and a False is spelt out.
    EXPECT_EQ(dir.readFile(S("UpCheck")), crlf("<?xml version='1.0' encoding='us-ascii' ?>\n"
                                               "<!-- Orpheus TO32XMLStore Data File -->\n"
                                               "<FORMS>\n"
                                               "  <UpdateCheck>\n"
                                               "    <Dontaskupdate>\n"
                                               "      <Checked value=\"True\"/>\n"
                                               "    </Dontaskupdate>\n"
                                               "    <dontaskpatch>\n"
                                               "      <Checked value=\"False\"/>\n"
                                               "    </dontaskpatch>\n"
                                               "  </UpdateCheck>\n"
                                               "</FORMS>\n"));
    qp::UpCheckStore back = qp::UpCheckStore::load(dir.path());
    EXPECT_TRUE(back.dontAskUpdate);
    EXPECT_FALSE(back.dontAskPatch);

    back.dontAskUpdate = false;
    back.dontAskPatch = true;
    ASSERT_TRUE(back.save(dir.path()));
    // Both flags are swapped against the first save, so a save that left old values in the file,
    // or a load that mixed up the two names, would show.
    back = qp::UpCheckStore::load(dir.path());
    EXPECT_FALSE(back.dontAskUpdate);
    EXPECT_TRUE(back.dontAskPatch);

    // A bad first value stops the load: the second keeps its initial value.
    dir.writeFile(S("UpCheck"),
                  "<FORMS>\r\n  <updatecheck>\r\n    <dontaskupdate>\r\n      <Checked value=\"\"/>\r\n"
                  "    </dontaskupdate>\r\n    <DONTASKPATCH>\r\n      <Checked value=\"True\"/>\r\n"
                  "    </DONTASKPATCH>\r\n  </updatecheck>\r\n</FORMS>\r\n");
    // The load starts from a fresh object, not from what this variable held: dontAskPatch was True
    // a moment ago and is False afterwards, although the file says True.
    back = qp::UpCheckStore::load(dir.path());
    EXPECT_FALSE(back.dontAskUpdate);
    EXPECT_FALSE(back.dontAskPatch);
}

TEST(Services, FileOverridesItsKeysAndDefaultsFillTheRest)
{
    qptest::TestDir dir;
    const qp::Services d = qp::Services::defaults();
    EXPECT_TRUE(d.updateService.startsWith(S("https://")));
    EXPECT_TRUE(d.errorService.startsWith(S("https://")));
    EXPECT_TRUE(d.vendorSite.startsWith(S("https://")));

    // Without a services file the defaults come back unchanged, the public key included.
    const qp::Services none = qp::Services::load(dir.path());
    EXPECT_EQ(none.updateService, d.updateService);
    EXPECT_EQ(none.vendorPublicKey, d.vendorPublicKey);

    // One address is replaced, one is given as empty text, and the other two values are not
    // mentioned, which covers the three ways a key can stand in this file. The element names
    // differ in case on purpose.
    dir.writeFile(S("QPServices.cfg"), crlf("<?xml version='1.0' encoding='us-ascii' ?>\n"
                                            "<FORMS>\n"
                                            "  <Services>\n"
                                            "    <updateservice>\n"
                                            "      <Text value=\"https://127.0.0.1:8443/up\"/>\n"
                                            "    </updateservice>\n"
                                            "    <ErrorService>\n"
                                            "      <Text value=\"\"/>\n"
                                            "    </ErrorService>\n"
                                            "  </Services>\n"
                                            "</FORMS>\n"));
    const qp::Services s = qp::Services::load(dir.path());
    EXPECT_EQ(s.updateService, S("https://127.0.0.1:8443/up"));
    EXPECT_EQ(s.errorService, d.errorService); // empty value keeps the default
    EXPECT_EQ(s.vendorSite, d.vendorSite);
    EXPECT_EQ(s.vendorPublicKey, d.vendorPublicKey);
}

// The file says us-ascii: characters outside ASCII are written as character
// references and read back as the characters; a "&#" typed into a value stays
// as typed.
TEST(SettingsFile, AccentedValuesRoundTripAsCharacterReferences)
{
    qptest::TestDir dir;
    // The numbers are decimal code points. The last character of the author's name takes four
    // bytes in UTF-8 but must give the single reference 128232, not one for each half of a
    // surrogate pair. In the third value only the & before # is escaped; the lone one between b
    // and c stays.
    const struct {
        const char *key;
        const char *value;
        const char *written;
    } cases[] = {
        {"blognameedit.Text", "Caf\xc3\xa9 Notes", "Caf&#233; Notes"},
        {"blogauthoredit.Text", "Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x93\xa8", "Zo&#235; &#8364; &#128232;"},
        {"forwardtoedit.Text", "a&#233;b & c", "a&#38;#233;b & c"},
    };
    {
        Settings s(dir.path());
        for (const auto &c : cases)
            s.setText(S(c.key), S(c.value));
        ASSERT_TRUE(s.save());
    }
    const QByteArray bytes = dir.readFile(S("QP.CFG"));
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // the comparison.
    for (char b : bytes)
        ASSERT_LT(static_cast<unsigned char>(b), 128u) << "the file holds only ASCII";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_TRUE(bytes.contains(QByteArray("value=\"") + c.written + "\""));
    }
    Settings back(dir.path());
    ASSERT_TRUE(back.load());
    for (const auto &c : cases)
        EXPECT_EQ(back.text(S(c.key)), S(c.value)) << c.key;
    // A second save writes the same bytes.
    ASSERT_TRUE(back.save());
    // Equal bytes rule out escaping twice: an & from a reference must not be escaped again when
    // the loaded value is saved.
    EXPECT_EQ(dir.readFile(S("QP.CFG")), bytes);
}

TEST(SettingsFile, AFileIsReadInTheEncodingItsHeaderNames)
{
    // The same list name in four spellings. The second and third files share the us-ascii header,
    // so the bytes have to decide: C3 A9 is one valid UTF-8 character, while E9 followed by a
    // blank is not valid UTF-8 and is read as Latin-1.
    const struct {
        const char *name;
        QByteArray file;
    } cases[] = {
        {"Latin-1 written by hand",
         crlf("<?xml version='1.0' encoding='iso-8859-1' ?>\n<FORMS>\n  <TForm2>\n    <blognameedit>\n"
              "      <Text value=\"Caf\xe9 Notes\"/>\n    </blognameedit>\n  </TForm2>\n</FORMS>\n")},
        {"UTF-8 under the us-ascii header (written by earlier versions)",
         crlf("<?xml version='1.0' encoding='us-ascii' ?>\n<FORMS>\n  <TForm2>\n    <blognameedit>\n"
              "      <Text value=\"Caf\xc3\xa9 Notes\"/>\n    </blognameedit>\n  </TForm2>\n</FORMS>\n")},
        {"Latin-1 bytes under the us-ascii header",
         crlf("<?xml version='1.0' encoding='us-ascii' ?>\n<FORMS>\n  <TForm2>\n    <blognameedit>\n"
              "      <Text value=\"Caf\xe9 Notes\"/>\n    </blognameedit>\n  </TForm2>\n</FORMS>\n")},
        {"character references",
         crlf("<?xml version='1.0' encoding='us-ascii' ?>\n<FORMS>\n  <TForm2>\n    <blognameedit>\n"
              "      <Text value=\"Caf&#xE9; Notes\"/>\n    </blognameedit>\n  </TForm2>\n</FORMS>\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qptest::TestDir dir;
        dir.writeFile(S("QP.CFG"), c.file);
        Settings s(dir.path());
        ASSERT_TRUE(s.load());
        EXPECT_EQ(s.text(S("blognameedit.Text")), S("Caf\xc3\xa9 Notes"));
        // Load and save keep the value; the file is ASCII from then on.
        ASSERT_TRUE(s.save());
        // The save always writes the decimal form, so the hexadecimal &#xE9; of the last file is
        // rewritten too.
        EXPECT_TRUE(dir.readFile(S("QP.CFG")).contains("value=\"Caf&#233; Notes\""));
        Settings again(dir.path());
        ASSERT_TRUE(again.load());
        EXPECT_EQ(again.text(S("blognameedit.Text")), S("Caf\xc3\xa9 Notes"));
    }
}

} // namespace
