/*
 * Supplies the wording for failed and started updates on Linux. Some entries become arguments of
 * others: downloadHttp filled with 404 goes into skipped as its %2, giving "Update to 2.0 skipped:
 * download failed (HTTP 404)".
 */
#include "update/UpdateTexts.h"

// The installer's texts on Linux: the approval is the build's release keys'.
namespace qx {

const UpdateTexts& updateTexts() {
    // Built once on the first call, so the returned reference stays valid; the initializers must
    // follow the declaration order of UpdateTexts.
    static const UpdateTexts texts{
        .skipped = "Update to %1 skipped: %2",
        .updating = "Updating Quorvix for Linux %1 -> %2",
        .downloadTimedOut = "download failed (timed out)",
        .downloadFailed = "download failed (%1)",
        .downloadHttp = "download failed (HTTP %1)",
        .largerThan = "larger than %1 bytes",
        .cannotKeep = "couldn't keep the download",
        .cannotUnzip = "couldn't unzip",
        .noApp = "no app in the download",
        .wrongApp = "wrong app in the download",
        .notNewer = "download isn't newer (%1)",
        .signatureFailed = "signature check failed",
        .otherSigner = "signed by someone else",
        .notApproved = "not approved by this build's release keys",
        .cannotSwap = "couldn't start the swap",
        .cannotWrite = "Quorvix can't write to %1",
    };
    return texts;
}

} // namespace qx
