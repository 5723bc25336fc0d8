/*
 * Starts the GTK shell. It assembles the facilities, builds the generated context on the worker,
 * lets each facility end start-up before the display opens, then creates the runtime and
 * initialises the facilities in order. After that it runs the loop, whose ready callback creates
 * the start windows and runs the setup step. Every failure ends the process with a message from
 * the fatal helpers, and every normal end goes through std::exit with the exit status.
 */
#include "run.hpp"

#include "config/compiled_configuration.hpp"
#include "core/fatal.hpp"
#include "runtime.hpp"
#include "slots.hpp"
#include "web_context.hpp"

#include <cstdlib>
#include <gtk/gtk.h>

namespace yanchu {
namespace {

constexpr FrontEndSource kFrontEndSource =
#ifdef YANCHU_DEV_SERVER
    FrontEndSource::DevServer;
#else
    FrontEndSource::AssetTable;
#endif

// The single-instance guard comes first so a second launch can leave before any other facility
// runs. Extra facilities always come after the shell's own.
gtk::Assembly assemble(std::vector<std::unique_ptr<gtk::Facility>> extra) {
    gtk::Assembly assembly;
    assembly.add(gtk::make_single_instance_guard(gtk::second_launch_handler()))
        .add(gtk::make_url_opener())
        .add(gtk::make_notifications())
        .add(gtk::make_native_command_handler());
    assembly.setup = gtk::setup_step();
    assembly.window_events = gtk::window_event_handler();
    for (auto& facility : extra)
        assembly.add(std::move(facility));
    return assembly;
}

GeneratedContext build_context(const ContextFactory& factory) {
    auto outcome = build_context_on_worker(factory);
    // CreationFailed, and any status not listed here, ends the process through the
    // context-creation failure below.
    switch (outcome.status) {
    case ContextOutcome::Status::Built:
        return std::move(*outcome.context);
    case ContextOutcome::Status::WorkerNotStarted:
        end_process(worker_not_started(outcome.reason));
    case ContextOutcome::Status::CreationFailed:
        break;
    }
    end_process(context_creation_failed(outcome.reason));
}

} // namespace

void run_with(RunOptions options) {
    gtk::prefer_shared_memory_frames();
    gtk::Assembly assembly = assemble(std::move(options.extra_facilities));
    const GeneratedContext context = build_context(options.context_factory);

    // A status returned here exits at once, before GTK is even initialised.
    for (auto& facility : assembly.facilities)
        if (const auto status = facility->before_display(context)) std::exit(*status);

    if (!gtk_init_check(nullptr, nullptr)) end_process(running_failed("cannot open the display"));
    auto runtime = gtk::Runtime::create(context, kFrontEndSource);
    if (!runtime) end_process(running_failed(runtime.reason()));
    gtk::Runtime& app = **runtime;
    app.set_window_event_handler(assembly.window_events);

    // The exit request is checked after each facility, so once one asks to exit, later facilities
    // are never initialised.
    for (auto& facility : assembly.facilities) {
        auto initialised = facility->initialise(app);
        if (!initialised)
            end_process(
                running_failed(std::string(facility->name()) + ": " + initialised.reason()));
        if (app.exit_requested()) std::exit(*app.exit_requested());
    }

    // Start windows exist before the setup step runs, so the setup step can find them by label.
    const int status = app.run_loop([&] {
        if (auto created = app.create_start_windows(); !created)
            end_process(setup_failed(created.reason()));
        if (assembly.setup) {
            if (auto set_up = assembly.setup(app); !set_up)
                end_process(setup_failed(set_up.reason()));
        }
    });
    // std::exit does not destroy local objects, so the runtime is reset first. This makes the
    // windows and the loop go away in order.
    runtime->reset();
    std::exit(status);
}

void run() {
    run_with(RunOptions{&build_generated_context, {}});
}

} // namespace yanchu
