// Entry of the zeta executable: answers --help and --version, refuses any other argument the
// toolkit does not take itself, otherwise runs the application.

#include "app/app_launch.h"
#include "app/sole_launch.h"
#include "app/termination_signals.h"
#include "platform/constants.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

namespace {

void printUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: %s [--help] [--version]\n"
                 "Drives cameras, focusers and filter wheels over the INDIGO bus.\n\n"
                 "  --help     show this text and exit\n"
                 "  --version  show the version and exit\n\n"
                 "Environment:\n"
                 "  ZETA_SIMULATED_CAMERAS  simulated cameras to offer (generic, nikon, canon, sony;\n"
                 "                          comma-separated); they photograph a star field that\n"
                 "                          blurs as the nikon and canon lenses leave focus\n"
                 "  ZETA_SIMULATED_BAHTINOV  1: the simulated field's brightest star shows the\n"
                 "                          spikes of a Bahtinov mask\n",
                 "zeta");
}

} // namespace

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s (build %s)\n", APP_NAME().c_str(), APP_VERSION().c_str(), APP_BUILD().c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage(stdout);
            return 0;
        }
    }
    // The toolkit takes its own options (-platform, -style ...) out of argv; what is left is
    // nothing Zeta knows.
    QApplication application(argc, argv);
    if (argc > 1) {
        std::fprintf(stderr, "zeta: unknown argument %s\n", argv[1]);
        printUsage(stderr);
        return 2;
    }
    QApplication::setApplicationName(QString::fromStdString(APP_NAME()));
    QApplication::setApplicationVersion(QString::fromStdString(APP_VERSION()));
    // Closing the main window quits (the window decides); other windows do not keep the
    // application alive.
    QApplication::setQuitOnLastWindowClosed(false);

    // Before the settings are first read: a second Zeta must leave them alone.
    const auto soleLaunch = zeta::app::claimSoleLaunch();
    if (!soleLaunch) return 1;

    zeta::app::AppLaunch app;
    // A termination request from the session or a terminal asks like the Quit menu does. Taken
    // before the launch finishes: its server and devices are up for others to see (and to send
    // the request) while it still runs; the request waits for the event loop.
    zeta::app::TerminationSignals terminationSignals([&app] { app.window().quit(); });
    app.finishLaunching();

    const int status = QApplication::exec();
    app.terminate();
    return status;
}
