// The vendor's service addresses, read from the optional "QPServices.cfg" in the
// program directory (same file shape as "QP.CFG", section Services). Missing
// keys keep the built-in https defaults. Quillpost and FHUpdater both read it.
#pragma once

#include <QString>

namespace qp
{

struct Services {
    QString updateService;   // UpdateService.Text
    QString errorService;    // ErrorService.Text
    QString vendorSite;      // VendorSite.Text
    QString vendorPublicKey; // VendorPublicKey.Text: PEM file name (relative to the program directory) or PEM
                             // text

    static Services defaults();
    static Services load(const QString &programDir);
    static constexpr const char *FileName = "QPServices.cfg";
};

} // namespace qp
