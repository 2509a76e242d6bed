/*
 * Supplies the role and campus labels used on macOS from one constant table, built on the first
 * call and returned by reference afterwards.
 */
#include "helper/HelperTexts.h"

// The helper configuration's texts on macOS.
namespace qx {

const HelperTexts& helperTexts() {
    static const HelperTexts texts{
        .roleFrontOfHouse = "Front of House",
        .roleStreamMix = "Stream Mix",
        .roleBuildComputer = "Build Computer",
        .roleMainComputer = "Main Computer",
        .campusHollowmere = "Hollowmere",
        .campusBrackenford = "Brackenford",
    };
    return texts;
}

} // namespace qx
