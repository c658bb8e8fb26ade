// RecordingSmtp: an SMTP connection that sends nothing. It records every mail
// the engine hands over (envelope sender, recipients in order, the message
// value it was built from, and the bytes), can refuse the next
// connections ("Connection refused"), and can call a hook after each mail so
// a test can act in the middle of a run. presetRecordedList() gives such a
// test its list settings.
#pragma once

#include "engine/mailengine.h"
#include "engine/smtpclient.h"
#include "store/settings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace qptest
{

struct SentMail {
    QString mailFrom;
    QStringList recipients;
    qp::MailMessage message;
    QByteArray data;
};

class RecordingSmtp : public qp::SmtpConnection
{
public:
    // failNext: how many connections are still to be refused (counted down);
    // onSend: run after each recorded mail when set. Both may be null.
    RecordingSmtp(std::vector<SentMail> &sent, int *failNext = nullptr,
                  const std::function<void()> *onSend = nullptr)
        : m_sent(sent), m_failNext(failNext), m_onSend(onSend)
    {
    }
    void connectToServer(const qp::SmtpConfig &) override
    {
        if (m_failNext && *m_failNext > 0) {
            --*m_failNext;
            throw std::runtime_error("Connection refused");
        }
    }
    qp::SendResult sendMail(const qp::OutgoingMail &mail) override
    {
        m_sent.push_back(SentMail{mail.mailFrom, mail.recipients, mail.message, mail.data});
        if (m_onSend && *m_onSend)
            (*m_onSend)();
        qp::SendResult result;
        result.outcome = qp::SendResult::Outcome::Sent;
        result.accepted = mail.recipients;
        return result;
    }
    void quit() override {}

    // What MailEngine::setSmtpFactory takes: a new recorder per connection.
    static auto factory(std::vector<SentMail> &sent, int *failNext = nullptr,
                        const std::function<void()> *onSend = nullptr)
    {
        return [&sent, failNext, onSend](qp::ProtocolTrace *, std::function<void(const QString &)>) {
            return std::unique_ptr<qp::SmtpConnection>(new RecordingSmtp(sent, failNext, onSend));
        };
    }

private:
    std::vector<SentMail> &m_sent;
    int *m_failNext;
    const std::function<void()> *m_onSend;
};

// The list the recorded tests run: its name, author, sender and
// administrator, and an SMTP host that a RecordingSmtp stands in for.
inline void presetRecordedList(qp::Settings &settings)
{
    settings.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Test List"));
    settings.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann Author"));
    settings.setText(QStringLiteral("smtpfromaddress.Text"), QStringLiteral("list@test.example"));
    settings.setText(QStringLiteral("forwardtoedit.Text"), QStringLiteral("admin@test.example"));
    settings.setText(QStringLiteral("smtphostedit.Text"), QStringLiteral("127.0.0.1"));
}

} // namespace qptest
