/*
 * Keeps one wrap for the whole process; a null sink passes through without reaching it.
 */
#include "sdi/SinkWrapper.h"

namespace qx::SinkWrapper {

namespace {
Wrap& current() {
    static Wrap wrap;
    return wrap;
}
} // namespace

void set(Wrap wrap) { current() = std::move(wrap); }

std::shared_ptr<SDISink> apply(std::shared_ptr<SDISink> sink) {
    return current() && sink ? current()(std::move(sink)) : sink;
}

} // namespace qx::SinkWrapper
