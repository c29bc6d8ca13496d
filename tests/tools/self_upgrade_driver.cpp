// Runs the self-upgrade against a release store and an executable named on the command line,
// so the end-to-end tests can aim it at their fake server and a copy of a program.
//   self_upgrade_driver STORE EXECUTABLE DISTRIBUTION CURRENT_VERSION
#include <cstdio>
#include <string>

#include "upgrade/install_info.h"
#include "upgrade/self_upgrade.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: self_upgrade_driver STORE EXECUTABLE DISTRIBUTION VERSION\n", stderr);
        return 2;
    }
    velto::UpgradeTarget target;
    target.release_store = argv[1];
    target.executable = argv[2];
    const std::string distribution = argv[3];
    target.distribution = distribution == "manual"     ? velto::Distribution::Manual
                          : distribution == "homebrew" ? velto::Distribution::Homebrew
                                                       : velto::Distribution::Unknown;
    target.current_version = argv[4];
    target.binary_name = velto::release_binary_name();
    auto result = velto::self_upgrade(target);
    if (!result) {
        std::fprintf(stderr, "\x1b[31mError:\x1b[39m %s\n", result.error_text().c_str());
        return 1;
    }
    return 0;
}
