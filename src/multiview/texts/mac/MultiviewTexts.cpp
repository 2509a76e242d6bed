#include "multiview/MultiviewTexts.h"

// The multiview's texts on macOS.
namespace qx {

const MultiviewTexts& multiviewTexts() {
    static const MultiviewTexts texts{
        .cannotOpen = "Couldn't open %1.",
    };
    return texts;
}

} // namespace qx
