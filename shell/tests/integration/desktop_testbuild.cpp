// A test build of the desktop executable: the same assembly as the released program, plus a
// page probe or a context that fails to build. The released program reads no arguments;
// this one does, and only the tests and benchmarks start it.
//
//   yanchu-desktop-testbuild --probe [--eval <script>] [--quit-after-eval] [--snapshot <png>]
//   yanchu-desktop-testbuild --fail-context
#include "config/compiled_configuration.hpp"
#include "gtk/run.hpp"
#include "page_probe.hpp"

#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    yanchu::RunOptions options{&yanchu::build_generated_context, {}};
    yanchu::testing::ProbeOptions probe;
    bool probing = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--fail-context")) {
            options.context_factory = [] {
                return yanchu::Result<yanchu::GeneratedContext>(
                    yanchu::fail("injected failure for testing"));
            };
        } else if (!std::strcmp(argv[i], "--probe")) {
            probing = true;
        } else if (!std::strcmp(argv[i], "--eval") && i + 1 < argc) {
            probe.evaluate = argv[++i];
        } else if (!std::strcmp(argv[i], "--snapshot") && i + 1 < argc) {
            probe.snapshot = argv[++i];
        } else if (!std::strcmp(argv[i], "--quit-after-eval")) {
            probe.quit_after_evaluate = true;
        } else {
            std::cerr << "unknown argument " << argv[i] << "\n";
            return 2;
        }
    }
    if (probing) options.extra_facilities.push_back(yanchu::testing::make_page_probe(probe));
    yanchu::run_with(std::move(options));
}
