// UpdaterCore: the main routine of FHUpdater without any window. It checks its
// command line, asks the vendor's update service which files belong to the
// running version, downloads and extracts the archives of missing or changed
// files, runs the files marked to be run and finally restarts the main program
// (or hands its own replacement to FHpud). In full-version mode it downloads
// the new version's installer and starts it.
//
// What it shows goes out through signals; the window (or a test) listens.
// Every failure shows one message, pauses, sets the failed flag and ends the
// routine; nothing is restarted after a failure. The update service and every
// download are reached over https: only (the peer verified against the
// system's authorities and any named by QUILLPOST_CA_FILE). Nothing is started
// or put in place of a working file unless it is verified: every download (a
// patch's archives, the updater's own, a full version) must carry a valid
// detached signature by the vendor's key ("<address>.sig"), checked for every
// archive before any is extracted, and extracted files must also have the MD5
// digest their file record gives.
#pragma once

#include "updater/programstarter.h"

#include "common/services.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkReply;

namespace qp
{

class UpdaterCore : public QObject
{
    Q_OBJECT
public:
    struct Options {
        QString programDir;                             // also where everything is written
        QString ownName = QStringLiteral("FHUpdater");  // the updater's own file name
        QString finisherName = QStringLiteral("FHpud"); // started to replace ownName
        int pauseMs = 75;                               // one pause while a final message shows
        int pauseCount = 101;
        int transferTimeoutMs = 60000; // a stalled transfer counts as a socket failure
    };

    UpdaterCore(Options options, QStringList arguments, ProgramStarter *starter, QObject *parent = nullptr);
    ~UpdaterCore() override;

    // Whether the system reports a connection; the default asks
    // QNetworkInformation and takes "up" when no backend can tell.
    void setConnectionProbe(std::function<bool()> probe) { m_connectionUp = std::move(probe); }

    // The main routine followed by the closing starts. Blocks, handling events
    // while it waits for the network, a run-list program or a pause.
    void run();

    bool failed() const { return m_failed; }
    bool selfUpdate() const { return m_selfUpdate; }
    QString selfArchive() const { return m_selfArchive; }

    // The queries for the given command line (blanks sent as "+").
    static QUrl programQuery(const QString &service, const QString &product, const QString &version);
    static QUrl filesQuery(const QString &service, const QString &product, const QString &version);

    static bool defaultConnectionUp();

Q_SIGNALS:
    void statusChanged(const QString &text);
    void errorShown(const QString &text);
    // maximum is -1 when the server gives no length.
    void progressShown(qint64 maximum);
    void progressChanged(qint64 received);
    void progressHidden();

private:
    struct Failure {
        QString message;
    };
    struct FileRecord {
        QString name;     // field 3
        QString url;      // field 5
        QString digest;   // field 8
        bool run = false; // field 9
    };
    void mainRoutine();
    void fullVersion();
    void patch();
    QStringList queryLines(const QUrl &url);
    void checkAnswerHead(const QStringList &lines, int minimumLines);
    // Fetches one address into the program directory under its document name
    // and returns that name. The file is written under a hidden name first and
    // only takes its own name once complete and verified by check.
    using StagedCheck = std::function<void(const QUrl &url, const QString &stagedPath)>;
    QString download(const QString &address, const QString &shownName, const QStringList &protectedNames,
                     const StagedCheck &check);
    void downloadChain();
    QByteArray fetchSignature(const QUrl &url);
    // Fails unless the staged download verifies against its detached signature.
    void checkSignature(const QUrl &url, const QString &stagedPath);
    QNetworkRequest request(const QUrl &url) const;
    [[noreturn]] void failWebClient(QNetworkReply *reply);
    void extractVerified(const QString &archive, bool commit);
    void runList();
    void closing();

    void status(const QString &text);
    [[noreturn]] void fail(const QString &message);
    void pause();
    QString path(const QString &name) const;

    Options m_options;
    QStringList m_arguments;
    ProgramStarter *m_starter;
    Services m_services;
    std::function<bool()> m_connectionUp;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QSslConfiguration m_tls; // the system's authorities and QUILLPOST_CA_FILE's

    QList<FileRecord> m_records;       // every file record of the answer
    QHash<QString, QString> m_digests; // field 3 -> field 8, for the verifier
    QList<FileRecord> m_downloads;
    QList<FileRecord> m_runList;

    bool m_failed = false;
    bool m_updaterOutdated = false;
    bool m_selfUpdate = false;
    QString m_selfArchive;
};

} // namespace qp
