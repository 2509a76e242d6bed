#include "dashboard/DashboardTexts.h"

// The dashboard window's texts on Linux: the same words as on the Mac, where none names what Linux
// lacks.
namespace qx {

const DashboardTexts& dashboardTexts() {
    static const DashboardTexts texts{
        .windowTitle = "Quorvix",
        .confirmOk = "OK",
        .confirmCancel = "Cancel",
    };
    return texts;
}

} // namespace qx
