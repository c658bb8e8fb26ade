// Reading a text file as lines (see textfile.h).
#include "common/textfile.h"

#include "common/textutil.h"
#include "common/xmlstore.h"

#include <QFile>

namespace qp
{

std::optional<QStringList> readTextLines(const QString &fileName, TextEncoding encoding, QString *error)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        if (error)
            *error = f.errorString();
        return std::nullopt;
    }
    QString text;
    switch (encoding) {
    case TextEncoding::Utf8:
        text = QString::fromUtf8(bytes);
        break;
    case TextEncoding::Local8Bit:
        text = QString::fromLocal8Bit(bytes);
        break;
    case TextEncoding::XmlDeclared:
        text = XmlStore::decodeFile(bytes);
        break;
    }
    return answerLines(text);
}

} // namespace qp
