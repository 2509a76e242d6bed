#include "multiview/MultiviewTexts.h"

// The multiview's texts on Linux: the same words as on the Mac, where none names what Linux lacks.
namespace qx {

const MultiviewTexts& multiviewTexts() {
    static const MultiviewTexts texts{
        .cannotOpen = "Couldn't open %1.",
    };
    return texts;
}

} // namespace qx
