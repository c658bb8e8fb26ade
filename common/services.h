// The vendor's service addresses, read from the optional "QPServices.cfg" in the
// program directory (same file shape as "QP.CFG", section Services). Missing
// keys keep the built-in https defaults. Quillpost and FHUpdater both read it.
// The update service is reached over https only: its answers decide what is
// downloaded, so a plain http: address is refused by both readers (isHttps).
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
    // Whether an address is an https: address with a host (any case of the
    // scheme); the update service and every download must be one.
    static bool isHttps(const QString &address);
    static Services load(const QString &programDir);
    static constexpr const char *FileName = "QPServices.cfg";
};

} // namespace qp
