// MailboxPop3: a POP3 connection over messages held in memory, for tests of
// the mail check that need no server (MailCheck::setPop3Factory). Messages
// marked deleted leave the mailbox at quit(), as a server removes them at
// QUIT; a connection that is refused throws at connectToServer.
#pragma once

#include "engine/pop3client.h"

#include <QByteArray>
#include <QList>
#include <memory>
#include <stdexcept>

namespace qptest
{

struct Pop3Mailbox {
    struct Message {
        QByteArray uid; // empty: the server has no UIDL
        QByteArray raw; // CR LF line ends
    };
    QList<Message> messages;
    bool refuseConnection = false;
    int connections = 0;
};

class MailboxPop3 : public qp::Pop3Connection
{
public:
    explicit MailboxPop3(Pop3Mailbox &box) : m_box(box) {}
    void connectToServer(const qp::Pop3Config &) override
    {
        ++m_box.connections;
        if (m_box.refuseConnection)
            throw std::runtime_error("Connection refused");
        m_deleted = QList<bool>(m_box.messages.size(), false);
    }
    int checkMessages() override { return int(m_box.messages.size()); }
    QHash<int, QByteArray> uniqueIds() override
    {
        QHash<int, QByteArray> ids;
        for (int i = 0; i < m_box.messages.size(); ++i)
            if (!m_box.messages[i].uid.isEmpty())
                ids.insert(i + 1, m_box.messages[i].uid);
        return ids;
    }
    QHash<int, qint64> sizes() override
    {
        QHash<int, qint64> s;
        for (int i = 0; i < m_box.messages.size(); ++i)
            s.insert(i + 1, m_box.messages[i].raw.size());
        return s;
    }
    QByteArray retrieve(int i, qint64) override { return m_box.messages.value(i - 1).raw; }
    void deleteMessage(int i) override
    {
        if (i >= 1 && i <= m_deleted.size())
            m_deleted[i - 1] = true;
    }
    void quit() override
    {
        for (qsizetype i = m_deleted.size() - 1; i >= 0; --i)
            if (m_deleted[i])
                m_box.messages.removeAt(i);
        m_deleted.clear();
    }

    // What MailCheck::setPop3Factory takes: a new connection to the box each time.
    static auto factory(Pop3Mailbox &box)
    {
        return [&box](qp::ProtocolTrace *, std::function<void(QString)>) {
            return std::unique_ptr<qp::Pop3Connection>(new MailboxPop3(box));
        };
    }

private:
    Pop3Mailbox &m_box;
    QList<bool> m_deleted;
};

} // namespace qptest
