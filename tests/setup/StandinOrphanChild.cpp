// A test process that crashes while its stand-in service runs: starts the service, says its
// address and process id on standard output, and is killed by the signal a crash would bring,
// so no destructor or exit handler runs. Run by the stand-in service's tests.
#include "StandinService.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qx::test::StandinService service;
    if (!service.isRunning())
        return 2;
    std::printf("%s %lld\n", qPrintable(service.base()), static_cast<long long>(service.processId()));
    std::fflush(stdout);
    std::raise(SIGKILL);
    return 1;
}
