// A mail engine over a fresh copy of the installed database, with a recording
// SMTP connection in place of the network.
#pragma once

#include "common/clock.h"
#include "engine/mailengine.h"
#include "engine/smtpclient.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/ignorelist.h"
#include "store/settings.h"
#include "support/fakeclock.h"
#include "support/qtprint.h"
#include "support/recordingsmtp.h"
#include "support/recordingwindow.h"
#include "support/testdir.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <memory>

namespace qptest
{

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override;

    // Appends a pending message and leaves it current.
    void addIncoming(const QString &from, const QString &subject, const QStringList &body = {},
                     const QStringList &headers = {}, const QString &uidl = QString());
    // Runs processpopmsg in mail mode on a new pending message.
    void receive(const QString &from, const QString &subject, const QStringList &headers = {});
    bool logHas(const QString &line) const;
    void addUser(const QString &email, int level, const QString &mode, bool subscribed);
    void addGetItem(const QString &alias, const QString &html, const QString &text,
                    const QString &templ = QString(), int level = 1, bool available = true,
                    const QStringList &attachments = {});
    QString writeFile(const QString &name, const QByteArray &bytes);

    TestDir dir{true};
    qp::FakeClock clock{QDateTime(QDate(2026, 12, 15), QTime(10, 30, 0))};
    std::unique_ptr<qp::Tdm> dm;
    std::unique_ptr<qp::Settings> settings;
    std::unique_ptr<qp::ActivityLog> log;
    std::unique_ptr<qp::IgnoreList> ignore;
    RecordingWindow window;
    std::unique_ptr<qp::MailEngine> engine;
    std::vector<SentMail> sent;
    int failNextSends = 0;
};

} // namespace qptest
