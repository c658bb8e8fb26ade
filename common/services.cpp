/*
 * Fills a set of service addresses from built-in defaults and lets the non-empty values of an
 * optional settings file replace them. load() does not judge what it reads, so a caller that needs
 * https puts the address through isHttps() itself.
 */
#include "common/services.h"

#include "common/xmlstore.h"

#include <QDir>
#include <QUrl>

namespace qp
{

Services Services::defaults()
{
    Services s;
    s.updateService = QStringLiteral("https://updates.quillpost.example");
    s.errorService = QStringLiteral("https://errors.quillpost.example");
    s.vendorSite = QStringLiteral("https://www.quillpost.example");
    s.vendorPublicKey = QStringLiteral("vendor-public.pem");
    return s;
}

bool Services::isHttps(const QString &address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    return url.isValid() && url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 &&
           !url.host().isEmpty();
}

Services Services::load(const QString &programDir)
{
    Services s = defaults();
    const auto v =
        XmlStore::read(QDir(programDir).filePath(QString::fromLatin1(FileName)), QStringLiteral("Services"));
    // XmlStore::read returns lower-cased keys, hence the toLower(). An absent or empty value
    // leaves the default in place.
    auto take = [&v](const char *key, QString &into) {
        const auto it = v.constFind(QString::fromLatin1(key).toLower());
        if (it != v.constEnd() && !it->isEmpty())
            into = *it;
    };
    take("UpdateService.Text", s.updateService);
    take("ErrorService.Text", s.errorService);
    take("VendorSite.Text", s.vendorSite);
    take("VendorPublicKey.Text", s.vendorPublicKey);
    return s;
}

} // namespace qp
