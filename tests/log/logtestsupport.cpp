// Zip helpers for the activity log tests.
#include "logtestsupport.h"

#include <QFile>
#include <gtest/gtest.h>
#include <zip.h>

namespace logtest
{

// An entry that cannot be opened still gets its name in the map with empty bytes, just like an
// entry of zero length.
QMap<QString, QByteArray> readZip(const QString &fileName)
{
    QMap<QString, QByteArray> out;
    int err = 0;
    zip_t *za = zip_open(QFile::encodeName(fileName).constData(), ZIP_RDONLY, &err);
    if (!za)
        return out;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(za, zip_uint64_t(i), 0));
        zip_file_t *f = zip_fopen_index(za, zip_uint64_t(i), 0);
        QByteArray bytes;
        char buf[4096];
        zip_int64_t got;
        // Zero at the end and -1 on a read error both stop the loop; 5000 bytes need at least two
        // reads.
        while (f && (got = zip_fread(f, buf, sizeof buf)) > 0)
            bytes.append(buf, qsizetype(got));
        if (f)
            zip_fclose(f);
        out.insert(name, bytes);
    }
    zip_discard(za);
    return out;
}

// ASSERT macros return from the enclosing function, so this must stay void, and a failure here
// does not end the calling test by itself.
void writeZip(const QString &fileName, const QMap<QString, QByteArray> &entries)
{
    int err = 0;
    zip_t *za = zip_open(QFile::encodeName(fileName).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    // libzip reads buffers at close time, so the data must outlive the loop.
    QList<QByteArray> keep;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        // Growing the list moves the QByteArray handles but not their heap bytes, so pointers
        // given to earlier sources stay valid.
        keep.append(it.value());
        zip_source_t *src =
            zip_source_buffer(za, keep.last().constData(), zip_uint64_t(keep.last().size()), 0);
        ASSERT_GE(zip_file_add(za, it.key().toUtf8().constData(), src, ZIP_FL_OVERWRITE), 0);
    }
    // The archive is written here, so write errors surface now.
    ASSERT_EQ(zip_close(za), 0);
}

} // namespace logtest
