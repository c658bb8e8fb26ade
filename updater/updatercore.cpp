// The main routine of FHUpdater; see updatercore.h.
//
// The routine is written as straight-line code: every web request waits for
// its answer in a local event loop (so the window keeps repainting and the
// transfer events arrive), and every failure throws a Failure that run()
// turns into the error display. Nothing throws from inside an event handler.
#include "updater/updatercore.h"

#include "updater/signaturecheck.h"
#include "updater/updatermessages.h"

#include "common/awkparser.h"
#include "common/result.h"
#include "common/textutil.h"
#include "finisher/zipextractor.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSslCertificate>
#include <QSslSocket>
#include <QTimer>

#include <filesystem>

namespace qp
{

namespace text = updatertext;

namespace
{

// A signature is a few hundred bytes; anything much larger is not one.
constexpr qsizetype MaxSignatureBytes = 64 * 1024;

struct ReplyDeleter {
    void operator()(QNetworkReply *r) const
    {
        if (r) {
            // The handlers capture the caller's locals; none may run later.
            r->disconnect();
            r->deleteLater();
        }
    }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

int statusOf(QNetworkReply *r)
{
    return r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}
QString reasonOf(QNetworkReply *r)
{
    return r->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
}
bool isRedirect(QNetworkReply *r)
{
    const int s = statusOf(r);
    return s >= 300 && s < 400;
}
bool isHttpFailure(QNetworkReply *r)
{
    return statusOf(r) >= 400;
}

void waitFor(QNetworkReply *r)
{
    if (r->isFinished())
        return;
    QEventLoop loop;
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

// Blanks go out as "+", everything else that is not plain is percent-encoded.
QByteArray plusEncoded(const QString &s)
{
    QByteArray e = QUrl::toPercentEncoding(s);
    e.replace("%20", "+");
    return e;
}

QUrl serviceQuery(const QString &service, const char *db, const QString &product, const QString &version)
{
    QByteArray base = service.toUtf8();
    while (base.endsWith('/'))
        base.chop(1);
    const QByteArray url = base + "/cgi-bin/db.cgi?db=" + db +
                           "&uid=default=&Program=" + plusEncoded(product) +
                           "&Version=" + plusEncoded(version) + "&view_records=View+Records";
    return QUrl::fromEncoded(url, QUrl::StrictMode);
}

// The program's data and keys, which no update ever replaces or writes,
// whatever an offer names: the database and its journals, the settings, the
// logs and traces, the lists and records kept beside them, the lock, the
// password key and the vendor's key. (The updater links no store code, so the
// names are listed here; they are the store's file names.)
bool isDataFileName(const QString &name, const QString &vendorKey)
{
    const QString n = name.toLower();
    static const QStringList exact = {
        QStringLiteral("qp.cfg"),         QStringLiteral("qpl.log"),         QStringLiteral("qplog.zip"),
        QStringLiteral("ignore.dat"),     QStringLiteral("upcheck"),         QStringLiteral("qpservices.cfg"),
        QStringLiteral("qpposition.xml"), QStringLiteral("quilldrops.json"), QStringLiteral("quillpost.lck"),
        QStringLiteral("secret.key"),
    };
    if (exact.contains(n) || n.startsWith(QLatin1String("quillpost.db")) || n.endsWith(QLatin1String(".log")))
        return true;
    const QString keyFile = qEnvironmentVariable("QUILLPOST_KEY_FILE");
    if (!keyFile.isEmpty() && QFileInfo(keyFile).fileName().toLower() == n)
        return true;
    // The vendor key is a file name here unless the setting holds PEM text.
    return !vendorKey.contains(QLatin1Char('\n')) && QFileInfo(vendorKey).fileName().toLower() == n;
}

// A download written under a hidden name; removed unless it took its own name.
class StagedDownload
{
public:
    explicit StagedDownload(const QString &dir, const QString &document)
    {
        for (int attempt = 0; attempt < 16 && !m_file.isOpen(); ++attempt) {
            m_file.setFileName(QDir(dir).filePath(
                QStringLiteral(".%1.part-%2")
                    .arg(document)
                    .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))));
            m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
        }
    }
    StagedDownload(const StagedDownload &) = delete;
    StagedDownload &operator=(const StagedDownload &) = delete;
    ~StagedDownload()
    {
        m_file.close();
        if (!m_placed)
            QFile::remove(m_file.fileName());
    }
    QFile &file() { return m_file; }
    Result<> placeAs(const QString &target)
    {
        m_file.close();
        std::error_code ec;
        std::filesystem::rename(QFile::encodeName(m_file.fileName()).toStdString(),
                                QFile::encodeName(target).toStdString(), ec);
        if (ec)
            return failure(QString::fromLocal8Bit(ec.message().c_str()));
        m_placed = true;
        return {};
    }

private:
    QFile m_file;
    bool m_placed = false;
};

// The authorities named by QUILLPOST_CA_FILE (a private service, such as a
// test's), trusted beside the system's; none when it is unset or unreadable,
// which leaves only the system's: verification is never switched off.
QSslConfiguration tlsConfiguration()
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QString file = qEnvironmentVariable("QUILLPOST_CA_FILE");
    if (!file.isEmpty() && QFileInfo(file).isReadable())
        tls.addCaCertificates(QSslCertificate::fromPath(file, QSsl::Pem));
    return tls;
}

} // namespace

UpdaterCore::UpdaterCore(Options options, QStringList arguments, ProgramStarter *starter, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_arguments(std::move(arguments)), m_starter(starter),
      m_services(Services::load(m_options.programDir)), m_connectionUp(&UpdaterCore::defaultConnectionUp),
      m_network(std::make_unique<QNetworkAccessManager>()), m_tls(tlsConfiguration())
{
}

UpdaterCore::~UpdaterCore() = default;

QUrl UpdaterCore::programQuery(const QString &service, const QString &product, const QString &version)
{
    return serviceQuery(service, "programs", product, version);
}

QUrl UpdaterCore::filesQuery(const QString &service, const QString &product, const QString &version)
{
    return serviceQuery(service, "Files", product, version);
}

bool UpdaterCore::defaultConnectionUp()
{
    if (!QNetworkInformation::instance())
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    const QNetworkInformation *info = QNetworkInformation::instance();
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability))
        return true;
    return info->reachability() != QNetworkInformation::Reachability::Disconnected;
}

void UpdaterCore::run()
{
    try {
        mainRoutine();
    } catch (const Failure &failure) {
        Q_EMIT errorShown(failure.message);
        Q_EMIT progressHidden();
        pause();
        m_failed = true;
    }
    closing();
}

void UpdaterCore::mainRoutine()
{
    const QStringList &args = m_arguments;
    if (args.size() < 3 || args.size() > 4)
        fail(text::NotCalledByHost);
    // Only a file directly in our directory counts; a path could name anything.
    if (!isBareFileName(args[2]) || !QFileInfo(path(args[2])).isFile())
        fail(text::notInDirectory(args[2]));
    if (args[0].isEmpty() || args[1].isEmpty() || args[2].isEmpty())
        fail(text::NotCalledByHost);
    if (!m_connectionUp())
        fail(text::NoConnection);
    if (args.size() == 4)
        fullVersion();
    else
        patch();
}

void UpdaterCore::fullVersion()
{
    status(text::DownloadingUpdate);
    const QStringList protectedNames = {m_arguments[2], m_options.ownName, m_options.finisherName};
    const QString document =
        download(m_arguments[3], m_arguments[3], protectedNames,
                 [this](const QUrl &url, const QString &staged) { checkSignature(url, staged); });
    QFile::setPermissions(path(document), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                              QFile::ExeOther);
    m_starter->startDetached(path(document), QStringList(), m_options.programDir);
}

void UpdaterCore::patch()
{
    const QString &version = m_arguments[0];
    const QString &product = m_arguments[1];
    const QString &site = m_services.vendorSite;

    if (!Services::isHttps(m_services.updateService))
        fail(text::insecureService(m_services.updateService, site));

    status(text::CheckingForUpdates);
    QStringList lines = queryLines(programQuery(m_services.updateService, product, version));
    checkAnswerHead(lines, 3);
    TAwkParser fields;
    fields.setSeparator(QStringLiteral("|"));
    fields.split(lines[2]);
    if (fields.field(6) != text::OwnVersion)
        m_updaterOutdated = true;
    if (fields.field(7) == QLatin1String("No"))
        fail(text::versionRefused(product, text::NoLongerSupported, site));
    if (fields.field(9) == QLatin1String("No"))
        fail(text::versionRefused(product, text::CannotBePatched, site));

    status(text::BeginningUpdate);
    lines = queryLines(filesQuery(m_services.updateService, product, version));
    checkAnswerHead(lines, 2);
    for (int i = 2; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        fields.split(lines[i]);
        FileRecord record{fields.field(3), fields.field(5), fields.field(8).toLower(),
                          fields.field(9) == QLatin1String("Yes")};
        // Every name is used as a file directly in our directory.
        if (!isBareFileName(record.name) || isDataFileName(record.name, m_services.vendorPublicKey))
            fail(text::invalidFileName(record.name, site));
        m_records << record;
        m_digests.insert(record.name, record.digest);
    }

    for (const FileRecord &record : std::as_const(m_records)) {
        const QString file = path(record.name);
        if (QFileInfo::exists(file)) {
            if (record.name == m_options.ownName) {
                if (m_updaterOutdated)
                    m_downloads << record;
            } else {
                // A program file that is running cannot be opened for writing
                // here, which is what "in use" means for a patch.
                QFile probe(file);
                if (!probe.open(QIODevice::ReadWrite))
                    fail(text::fileInUse(record.name, site));
                probe.close();
                if (fileDigest(file) != record.digest)
                    m_downloads << record;
            }
        } else {
            m_downloads << record;
        }
        if (record.run)
            m_runList << record;
    }

    if (!m_downloads.isEmpty())
        downloadChain();
    runList();

    status(text::Success);
    Q_EMIT progressHidden();
    pause();
}

QNetworkRequest UpdaterCore::request(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, text::UserAgent);
    request.setRawHeader("Accept", "*/*");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(m_options.transferTimeoutMs);
    request.setSslConfiguration(m_tls);
    return request;
}

QStringList UpdaterCore::queryLines(const QUrl &url)
{
    ReplyPtr reply(m_network->get(request(url)));
    waitFor(reply.get());
    if (reply->error() != QNetworkReply::NoError || isRedirect(reply.get()))
        fail(text::QueryFailed);
    return answerLines(QString::fromUtf8(reply->readAll()));
}

void UpdaterCore::checkAnswerHead(const QStringList &lines, int minimumLines)
{
    if (lines.size() < minimumLines || lines[0] != QLatin1String("OK"))
        fail(text::notLocated(m_services.vendorSite));
    if (lines[1] != QLatin1String("DBVer 1"))
        fail(text::patcherOutdated(m_services.vendorSite));
}

void UpdaterCore::downloadChain()
{
    QStringList protectedNames = {m_arguments[2], m_options.ownName, m_options.finisherName};
    for (const FileRecord &record : std::as_const(m_records))
        protectedNames << record.name;

    // Every archive is fetched and its signature checked before any is
    // extracted: one that fails leaves every working file as it was.
    const StagedCheck verified = [this](const QUrl &url, const QString &staged) {
        checkSignature(url, staged);
    };
    QStringList archives;
    for (const FileRecord &record : std::as_const(m_downloads))
        archives << download(record.url, record.name, protectedNames, verified);

    // The updater's own archive is only checked here and handed to FHpud at
    // the end; the records after it are still extracted in this run, so the
    // run list finds every file current.
    for (qsizetype i = 0; i < m_downloads.size(); ++i) {
        const QString &archive = archives[i];
        if (m_downloads[i].name == m_options.ownName) {
            extractVerified(archive, false);
            m_selfArchive = archive;
            m_selfUpdate = true;
            continue;
        }
        status(text::extracting(archive));
        extractVerified(archive, true);
    }
}

QString UpdaterCore::download(const QString &address, const QString &shownName,
                              const QStringList &protectedNames, const StagedCheck &check)
{
    status(text::retrieving(shownName));
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid())
        fail(text::requestError(QNetworkReply::ProtocolUnknownError));
    if (!Services::isHttps(address))
        fail(text::insecureDownload(address, m_services.vendorSite));
    const QNetworkRequest get = request(url);

    {
        ReplyPtr probe(m_network->head(get));
        waitFor(probe.get());
        if (isRedirect(probe.get()))
            fail(text::redirected(m_services.vendorSite));
        if (isHttpFailure(probe.get()))
            fail(text::retrievalFailed(statusOf(probe.get()), reasonOf(probe.get())));
        if (probe->error() != QNetworkReply::NoError)
            failWebClient(probe.get());
    }

    // The document name must not be one of the files the update manages: a
    // download never overwrites a working file unchecked.
    const QString document = url.fileName();
    if (!isBareFileName(document) || protectedNames.contains(document) ||
        isDataFileName(document, m_services.vendorPublicKey))
        fail(text::cannotOpenFile(QStringLiteral("refused file name \"%1\"").arg(document)));

    std::unique_ptr<StagedDownload> staged;
    QString openError;
    qint64 received = 0;
    ReplyPtr reply(m_network->get(get));
    QNetworkReply *r = reply.get();
    connect(r, &QNetworkReply::metaDataChanged, this, [&]() {
        if (staged || isRedirect(r) || isHttpFailure(r))
            return;
        status(text::downloading(document));
        staged = std::make_unique<StagedDownload>(m_options.programDir, document);
        if (!staged->file().isOpen()) {
            openError = staged->file().errorString();
            r->abort();
            return;
        }
        const QVariant length = r->header(QNetworkRequest::ContentLengthHeader);
        Q_EMIT progressShown(length.isValid() ? length.toLongLong() : -1);
        Q_EMIT progressChanged(0);
    });
    auto take = [&]() {
        if (!staged || !staged->file().isOpen() || !openError.isEmpty())
            return;
        const QByteArray data = r->readAll();
        if (staged->file().write(data) != data.size()) {
            openError = staged->file().errorString();
            r->abort();
            return;
        }
        received += data.size();
        Q_EMIT progressChanged(received);
    };
    connect(r, &QNetworkReply::readyRead, this, take);
    waitFor(r);
    if (!openError.isEmpty())
        fail(text::cannotOpenFile(openError));
    if (isRedirect(r))
        fail(text::redirected(m_services.vendorSite));
    if (isHttpFailure(r))
        fail(text::retrievalFailed(statusOf(r), reasonOf(r)));
    if (r->error() != QNetworkReply::NoError)
        failWebClient(r);
    if (!staged) // an answer without headers of its own, such as an empty one
        fail(text::retrievalFailed(statusOf(r), reasonOf(r)));
    take();
    if (!openError.isEmpty())
        fail(text::cannotOpenFile(openError));
    if (!staged->file().flush())
        fail(text::cannotOpenFile(staged->file().errorString()));
    Q_EMIT progressHidden();

    // Nothing unverified ever takes a name the program could use.
    check(url, staged->file().fileName());
    if (const Result<> placed = staged->placeAs(path(document)); !placed)
        fail(text::cannotOpenFile(placed.error()));
    return document;
}

QByteArray UpdaterCore::fetchSignature(const QUrl &url)
{
    QUrl signatureUrl = url;
    signatureUrl.setPath(url.path() + QStringLiteral(".sig"));
    ReplyPtr reply(m_network->get(request(signatureUrl)));
    waitFor(reply.get());
    if (isRedirect(reply.get()))
        fail(text::redirected(m_services.vendorSite));
    if (isHttpFailure(reply.get()))
        fail(text::retrievalFailed(statusOf(reply.get()), reasonOf(reply.get())));
    if (reply->error() != QNetworkReply::NoError)
        failWebClient(reply.get());
    const QByteArray signature = reply->read(MaxSignatureBytes + 1);
    return signature.size() > MaxSignatureBytes ? QByteArray() : signature;
}

void UpdaterCore::checkSignature(const QUrl &url, const QString &stagedPath)
{
    const QByteArray signature = fetchSignature(url);
    if (!verifyDetachedSignature(stagedPath, signature,
                                 loadVendorPublicKey(m_services.vendorPublicKey, m_options.programDir)))
        fail(text::signatureFailed(url.fileName(), m_services.vendorSite));
}

void UpdaterCore::failWebClient(QNetworkReply *reply)
{
    const int code = reply->error();
    if (code >= QNetworkReply::ProxyConnectionRefusedError && code < QNetworkReply::ContentAccessDenied)
        fail(text::proxyError(reply->errorString()));
    if (code > 0 && code < QNetworkReply::ProxyConnectionRefusedError)
        fail(text::SocketError);
    fail(text::requestError(code));
}

void UpdaterCore::extractVerified(const QString &archive, bool commit)
{
    ZipExtractor extractor(m_options.programDir);
    extractor.setCommit(commit);
    QString refusal;
    extractor.setVerifier([this, &refusal](const QString &name, const QString &staged) -> Result<> {
        const auto it = m_digests.constFind(name);
        if (it == m_digests.constEnd() || fileDigest(staged) != *it) {
            refusal = text::integrityFailed(name, m_services.vendorSite);
            return failure(refusal);
        }
        return {};
    });
    const ExtractResult result = extractor.extract(path(archive));
    if (!result.ok)
        fail(refusal.isEmpty() ? text::extractionFailed(archive, result.error) : refusal);
}

void UpdaterCore::runList()
{
    for (const FileRecord &record : std::as_const(m_runList)) {
        // Checked again right before the start: only a file with its release
        // digest is ever run.
        if (fileDigest(path(record.name)) != record.digest)
            fail(text::integrityFailed(record.name, m_services.vendorSite));
        m_starter->runAndWait(path(record.name), m_options.programDir);
    }
}

void UpdaterCore::closing()
{
    if (m_failed)
        return;
    if (m_selfUpdate) {
        // FHpud gets one command line made of the archive's name, a blank and
        // the program's name, as it always has; a blank inside the archive's
        // name therefore splits it, and FHpud then does nothing.
        const QString line = m_selfArchive + QLatin1Char(' ') + m_arguments[2];
        m_starter->startDetached(path(m_options.finisherName),
                                 line.split(QLatin1Char(' '), Qt::SkipEmptyParts), m_options.programDir);
    } else {
        m_starter->startDetached(path(m_arguments[2]), QStringList(), m_options.programDir);
    }
}

void UpdaterCore::status(const QString &text)
{
    Q_EMIT statusChanged(text);
}

void UpdaterCore::fail(const QString &message)
{
    throw Failure{message};
}

void UpdaterCore::pause()
{
    if (m_options.pauseMs <= 0)
        return;
    for (int i = 0; i < m_options.pauseCount; ++i) {
        QEventLoop loop;
        QTimer::singleShot(m_options.pauseMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

QString UpdaterCore::path(const QString &name) const
{
    return QDir(m_options.programDir).filePath(name);
}

} // namespace qp
