// Pop3Responder: a mailbox served over the scripted server, for mail check
// tests whose dialogue depends on the client's choices (which messages it
// takes, which it deletes). It answers STAT, UIDL, LIST, RETR, DELE and QUIT
// from the messages it holds; deletions count only at QUIT, as on a real
// server. A message may carry its own wire bytes (sent as the whole RETR
// answer, to play a server that lies about it) and may end the connection's
// dialogue there (the client is expected to cut it and come back).
#pragma once

#include "support/scriptedserver.h"

#include <QByteArray>
#include <QList>
#include <QSet>

namespace qptest
{

class Pop3Responder
{
public:
    struct Message {
        QByteArray uid;       // empty: no UIDL line for it
        QByteArray raw;       // CRLF line ends
        qint64 listed = -1;   // the size LIST announces; -1: its true size
        QByteArray wire = {}; // the whole RETR answer instead of raw; empty: raw
        bool endsDialogue = false;
    };
    QList<Message> messages;
    QList<QByteArray> removed; // raw of the messages removed at a QUIT
    QList<int> retrieved;      // RETR numbers, over all connections
    int connections = 0;

    // Adds `count` connections' worth of dialogue: greeting, an old server's
    // login (no CAPA), then the mailbox.
    void script(ScriptedServer &server, int count = 1)
    {
        for (int c = 0; c < count; ++c) {
            if (c > 0)
                server.acceptAgain();
            server.send("+OK ready").expect("CAPA").send("-ERR Unknown command.");
            server.expectPrefix("USER ").send("+OK").expectPrefix("PASS ").send("+OK");
            server.serve([this](const QByteArray &line, bool &done) { return answer(line, done); });
        }
    }

    static QByteArray dotStuffed(const QByteArray &raw)
    {
        QByteArray out;
        out.reserve(raw.size() + raw.size() / 64 + 8);
        qsizetype pos = 0;
        while (pos < raw.size()) {
            qsizetype end = raw.indexOf('\n', pos);
            end = end < 0 ? raw.size() : end + 1;
            if (raw[pos] == '.')
                out += '.';
            out += QByteArrayView(raw.constData() + pos, end - pos);
            pos = end;
        }
        if (!out.isEmpty() && !out.endsWith('\n'))
            out += "\r\n";
        return out;
    }

private:
    QByteArray answer(const QByteArray &line, bool &done)
    {
        const QList<QByteArray> words = line.split(' ');
        const QByteArray verb = words.value(0).toUpper();
        const int n = words.value(1).toInt();
        const bool valid = n >= 1 && n <= messages.size();
        if (verb == "STAT") {
            ++connections;
            m_deleted.clear();
            return "+OK " + QByteArray::number(messages.size()) + " 0\r\n";
        }
        if (verb == "UIDL" || verb == "LIST") {
            QByteArray out = "+OK\r\n";
            for (int i = 0; i < messages.size(); ++i) {
                const Message &m = messages[i];
                if (verb == "UIDL" && m.uid.isEmpty())
                    continue;
                out +=
                    QByteArray::number(i + 1) + ' ' +
                    (verb == "UIDL" ? m.uid : QByteArray::number(m.listed >= 0 ? m.listed : m.raw.size())) +
                    "\r\n";
            }
            return out + ".\r\n";
        }
        if (verb == "RETR" && valid) {
            retrieved << n;
            const Message &m = messages[n - 1];
            done = m.endsDialogue;
            return m.wire.isEmpty() ? "+OK\r\n" + dotStuffed(m.raw) + ".\r\n" : m.wire;
        }
        if (verb == "DELE" && valid) {
            m_deleted.insert(n - 1);
            return "+OK\r\n";
        }
        if (verb == "QUIT") {
            done = true;
            for (int i = int(messages.size()) - 1; i >= 0; --i) {
                if (m_deleted.contains(i)) {
                    removed.prepend(messages[i].raw);
                    messages.removeAt(i);
                }
            }
            m_deleted.clear();
            return "+OK\r\n";
        }
        return "-ERR\r\n";
    }

    QSet<int> m_deleted;
};

} // namespace qptest
