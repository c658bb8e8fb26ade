// Reading a text file as lines (see textfile.h).
#include "common/textfile.h"

#include "common/textutil.h"
#include "common/xmlstore.h"

#include <QFile>

namespace qp
{

Result<QStringList> readTextLines(const QString &fileName, TextEncoding encoding)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) {
        return failure(f.errorString());
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        return failure(f.errorString());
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
