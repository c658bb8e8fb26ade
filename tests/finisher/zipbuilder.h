// Builds small zip archives for the update tests, with entry names chosen by
// the test (including hostile ones that a real archiver would not write).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

#include <zip.h>

#include <cstdlib>
#include <cstring>

namespace qptest
{

struct ZipEntry {
    QByteArray name;
    QByteArray data;
    unsigned mode = 0644; // Unix permission bits stored in the entry
};

// Writes the archive; returns false when libzip refuses.
inline bool writeZip(const QString &path, const QList<ZipEntry> &entries)
{
    QFile::remove(path);
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z)
        return false;
    for (const ZipEntry &e : entries) {
        // libzip frees the buffer when it is done with it.
        void *copy = std::malloc(size_t(e.data.size()) + 1);
        std::memcpy(copy, e.data.constData(), size_t(e.data.size()));
        zip_source_t *src = zip_source_buffer(z, copy, zip_uint64_t(e.data.size()), 1);
        if (!src) {
            std::free(copy);
            zip_discard(z);
            return false;
        }
        const zip_int64_t index = zip_file_add(z, e.name.constData(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
        zip_file_set_external_attributes(z, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t(0100000 | e.mode) << 16);
    }
    return zip_close(z) == 0;
}

// A shell script that records its start (and its arguments) in a marker file
// beside it: the stand-in for a program that gets started.
inline QByteArray markerScript(const QByteArray &marker)
{
    return "#!/bin/sh\ncd \"$(dirname \"$0\")\"\necho \"started $*\" >> " + marker + "\n";
}

} // namespace qptest
