// A bounded fuzz of the intake: a few hundred messages mutated from a small
// seed set (fixed seed, so every run is the same) go through the scripted
// POP3 server into the mail check. Nothing may crash, and for every message
// the outcome is checked: a message that left the server is stored (a row of
// `incoming` or kept as unknown mail holds what it says), and one that stayed
// has a log line. Afterwards the intake answers every stored row.
#include "engine/mailcheck.h"
#include "engine/mimeparser.h"
#include "enginefixture.h"
#include "support/pop3responder.h"

#include <iostream>
#include <random>

namespace qptest
{
namespace
{

const QList<QByteArray> &seeds()
{
    static const QList<QByteArray> list = {
        "Received: from mx.test.example by pop.test.example\r\nFrom: Ann <ann@test.example>\r\n"
        "To: list@test.example\r\nSubject: Help\r\nMessage-ID: <seed1@test>\r\n"
        "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\n\r\nPlease help.\r\n",
        "From: bob@test.example\r\nSubject: Subscribe\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n--b1\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n\r\nhello\r\n--b1\r\nContent-Type: text/html\r\n\r\n"
        "<p>hello</p>\r\n--b1--\r\n",
        "From: =?utf-8?q?Caf=C3=A9?= <cafe@test.example>\r\nSubject: =?utf-8?b?R2V0IGl0ZW0=?=\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\n"
        "aGVsbG8gd29ybGQ=\r\n",
        "From: dan@test.example\r\nSubject: a folded\r\n subject line\r\nX-Long: " + QByteArray(300, 'q') +
            "\r\n\r\n.dot first\r\n..two dots\r\nlast\r\n",
        "From: eve@test.example\r\nSubject: Unsubscribe\r\nAuto-Submitted: no\r\n\r\n",
    };
    return list;
}

// One mutation of a seed: bytes changed, lines dropped, doubled, broken or
// put first, control bytes, line ends changed, the end cut.
QByteArray mutate(QByteArray raw, std::mt19937 &rng)
{
    const auto pick = [&rng](qsizetype n) { return n <= 0 ? 0 : qsizetype(rng() % quint32(n)); };
    QList<QByteArray> lines = raw.split('\n');
    const int steps = 1 + int(rng() % 3);
    for (int s = 0; s < steps; ++s) {
        switch (rng() % 9) {
        case 0: // a byte changed
            if (!raw.isEmpty()) {
                raw = lines.join('\n');
                raw[pick(raw.size())] = char(rng() % 256);
                lines = raw.split('\n');
            }
            break;
        case 1:
            if (lines.size() > 1)
                lines.removeAt(pick(lines.size()));
            break;
        case 2: {
            const qsizetype i = pick(lines.size());
            lines.insert(i, lines.value(i));
            break;
        }
        case 3:
            lines.prepend("X Bad Header: v\r");
            break;
        case 4:
            lines[pick(lines.size())].prepend(char(1 + rng() % 31));
            break;
        case 5: {
            QByteArray &l = lines[pick(lines.size())];
            l.replace(':', ' ');
            break;
        }
        case 6:
            for (QByteArray &l : lines)
                if (l.endsWith('\r'))
                    l.chop(1);
            break;
        case 7:
            lines.insert(pick(lines.size()), QByteArray(2000 + pick(70000), 'L') + '\r');
            break;
        case 8: {
            const qsizetype keep = 1 + pick(lines.size());
            lines = lines.mid(0, keep);
            break;
        }
        }
    }
    raw = lines.join('\n');
    if (!raw.endsWith('\n'))
        raw += "\r\n";
    return raw;
}

bool sameLines(const QStringList &a, const QStringList &b)
{
    return a == b;
}

// The message as the POP3 client hands it over: every line ending in CRLF.
QByteArray asReceived(const QByteArray &raw)
{
    QByteArray out;
    for (const QByteArray &line : raw.split('\n'))
        out += line.endsWith('\r') ? line + '\n' : line + "\r\n";
    out.chop(2); // the split's piece after the last line end
    return out;
}

} // namespace

TEST_F(EngineTest, MutatedMessagesAreEachStoredOrLeftWithALogLine)
{
    settings->setText(QStringLiteral("POP3hostedit.Text"), QStringLiteral("127.0.0.1"));
    qp::MailCheck check(*engine);
    // Retrieval only: processing waits until every batch is checked, so each
    // stored row can be found. The abort comes after QUIT.
    check.setPop3Factory([this](qp::ProtocolTrace *, std::function<void(QString)>) {
        struct StopAfterQuit : qp::Pop3Client {
            qp::MailEngine &engine;
            explicit StopAfterQuit(qp::MailEngine &e) : engine(e) {}
            void quit() override
            {
                qp::Pop3Client::quit();
                engine.requestAbort();
            }
        };
        return std::unique_ptr<qp::Pop3Connection>(new StopAfterQuit(*engine));
    });
    std::mt19937 rng(20261215);
    constexpr int Batches = 5, PerBatch = 50;
    int deleted = 0, left = 0;
    for (int b = 0; b < Batches; ++b) {
        Pop3Responder box;
        for (int i = 0; i < PerBatch; ++i) {
            const QByteArray raw = mutate(seeds()[int(rng() % seeds().size())], rng);
            // Now and then one UIDL for two messages.
            const QByteArray uid =
                rng() % 10 == 0 ? QByteArray("dup") : "b" + QByteArray::number(b * 100 + i);
            box.messages.append({uid, raw});
        }
        const QList<Pop3Responder::Message> sentToCheck = box.messages;
        ScriptedServer server;
        box.script(server);
        settings->setText(QStringLiteral("pop3portedit.Text"), QString::number(server.port()));
        check.checkmail();
        ASSERT_TRUE(server.finished()) << "batch " << b;
        for (int i = 0; i < PerBatch; ++i) {
            const QByteArray &raw = sentToCheck[i].raw;
            if (!box.removed.contains(raw)) {
                ++left;
                bool logged = false;
                const QString prefix = QStringLiteral("POP: Message %1 ").arg(i + 1);
                const QString error = QStringLiteral("POP: ERROR: Message %1 ").arg(i + 1);
                for (const QString &l : log->lines())
                    logged |= l.section(QLatin1Char('|'), 1).startsWith(prefix) ||
                              l.section(QLatin1Char('|'), 1).startsWith(error);
                EXPECT_TRUE(logged) << "batch " << b << " message " << i + 1 << " stayed without a log line";
                continue;
            }
            ++deleted;
            // Left the server: what it says is in a stored row (a copy of an
            // earlier one is found in that one's row).
            const qp::ParsedMessage msg = qp::parseMessage(asReceived(raw));
            bool stored = false;
            qp::Table &in = dm->incoming();
            for (in.first(); !stored && !in.isEmpty() && !in.eof(); in.next())
                stored = in.asString(QStringLiteral("subject")) == msg.subject &&
                         sameLines(qp::PendingMessage::fromCurrentRow(in).bodyLines, msg.bodyLines);
            qp::Table &kept = dm->email();
            for (kept.first(); !stored && !kept.isEmpty() && !kept.eof(); kept.next())
                stored = kept.asString(QStringLiteral("Subject")) == msg.subject.left(255);
            EXPECT_TRUE(stored) << "batch " << b << " message " << i + 1 << " deleted but not stored:\n"
                                << raw.left(400).toStdString();
        }
    }
    EXPECT_EQ(deleted + left, Batches * PerBatch);
    // Every stored row through the intake: no crash, each one done.
    Pop3Responder empty;
    ScriptedServer server;
    empty.script(server);
    settings->setText(QStringLiteral("pop3portedit.Text"), QString::number(server.port()));
    check.setPop3Factory([](qp::ProtocolTrace *, std::function<void(QString)>) {
        return std::unique_ptr<qp::Pop3Connection>(new qp::Pop3Client);
    });
    settings->setValue(QStringLiteral("maxrepeats.Value"), 1000);
    check.checkmail();
    EXPECT_EQ(dm->incoming().recordCount(), 0);
    std::cout << "[ fuzz     ] " << deleted << " stored and deleted, " << left << " left on the server, "
              << sent.size() << " answers\n";
}

} // namespace qptest
