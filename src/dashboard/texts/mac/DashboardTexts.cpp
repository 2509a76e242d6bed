#include "dashboard/DashboardTexts.h"

// The dashboard window's texts on macOS.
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
