#include "hub/startup.hpp"

#include "framework/builder.hpp"
#include "hub/closing.hpp"
#include "hub/config/capabilities.hpp"
#include "hub/config/context.hpp"
#include "hub/config/embedded_page.hpp"
#include "hub/dispatcher.hpp"
#include "hub/environment.hpp"
#include "hub/external.hpp"
#include "hub/log.hpp"
#include "hub/quit_hooks.hpp"
#include "hub/setup.hpp"
#include "hub/telemetry.hpp"
#include "hub/transfer.hpp"
#include "hub/version.hpp"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

namespace tessary::hub {

namespace {

constexpr std::size_t kContextStack = 8'388'608;  // 8 MiB

struct Options {
  bool automation = false;
  bool trace_first_call = false;
  std::optional<std::string> fail_setup_step;
};

Options read_options(int argc, char** argv) {
  Options options;
  constexpr std::string_view fail_flag = "--fail-setup-step=";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") options.automation = true;
    else if (arg == "--trace-first-call") options.trace_first_call = true;
    else if (arg.starts_with(fail_flag)) options.fail_setup_step = std::string(arg.substr(fail_flag.size()));
  }
  return options;
}

nlohmann::json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

struct ContextJob {
  std::optional<framework::Context> context;
  std::string error;
};

void* build_context(void* job_ptr) {
  auto* job = static_cast<ContextJob*>(job_ptr);
  try {
    job->context = config::generated_context(config::embedded_page());
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

// The compiled-in context, built on a thread of its own with an 8 MiB stack, which the main
// thread waits for. The start-up order prescribes this thread, its stack size and its failure
// messages: building the context (policy, window, icon, grant tables) then never depends on
// how much of the main thread's stack is left or on its limit (ulimit -s), and an exception
// while building it ends the start with status 101 instead of unwinding the main thread.
base::Result<framework::Context, int> context_on_large_stack() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(started));
    return std::unexpected(101);
  }
  pthread_setname_np(thread, "hub-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "failed to create the generated application context: %s\n", job.error.c_str());
    return std::unexpected(101);
  }
  return std::move(*job.context);
}

}  // namespace

int run(int argc, char** argv) {
  log::start_clock();
  // A reader of standard output that went away must not end the hub.
  std::signal(SIGPIPE, SIG_IGN);
  const Options options = read_options(argc, argv);

  HubConfig config = HubConfig::from_env();
  std::optional<telemetry::Telemetry> guard = telemetry::init(config);

  std::shared_ptr<single_instance::Claim> claim;
  if (auto claimed = single_instance::claim_or_forward(kAppId); !claimed) {
    log::hub("single-instance-failed", {{"error", claimed.error()}});
  } else if (std::holds_alternative<single_instance::Forwarded>(*claimed)) {
    log::hub("second-instance", {{"forwarded", true}});
    guard.reset();
    return 0;
  } else {
    claim = std::make_shared<single_instance::Claim>(std::get<single_instance::Claim>(std::move(*claimed)));
  }
  // Read and sent by the client's own thread: the start does not wait for the crash folder.
  if (guard) guard->send_earlier_crashes();

  log::hub("start", {{"pid", static_cast<std::int64_t>(::getpid())},
                     {"version", std::string(kVersion)},
                     {"channel", config.channel},
                     {"authConfigured", config.auth_configured()},
                     {"accountUrl", optional_text(config.account_url)},
                     {"convexSiteUrl", optional_text(config.convex_site_url)},
                     {"convexUrl", optional_text(config.convex_url)},
                     {"lumettoExe", optional_text(config.lumetto_exe)}});

  // Placing another program's window over the hub needs X11.
  ::setenv("GDK_BACKEND", "x11", 1);

  SetupCapture captured{std::move(claim), config, options.fail_setup_step};
  framework::Builder builder;
  builder.manage(std::make_shared<HubConfig>(config))
      .manage(std::make_shared<TransferState>())
      .manage(std::make_shared<Closing>())
      .invoke_handler(invoke_handler)
      .permission_check([](const framework::CallSite& site) { return config::check_permission(site); })
      .on_window_event(quit_hooks::on_window_event)
      .setup([captured = std::move(captured)](framework::App& app) mutable {
        return setup_app(std::move(captured), app);
      })
      .automation(options.automation)
      .trace_first_call(options.trace_first_call);
  if (auto recording = external::recording_opener(config)) {
    log::hub("external-opener-recording", nlohmann::json::object());
    builder.manage<external::Opener>(std::move(recording));
  }

  auto context = context_on_large_stack();
  if (!context) return context.error();

  auto application = builder.build(std::move(*context));
  if (!application) {
    std::fprintf(stderr, "error while building Tessary: %s\n", application.error().c_str());
    return 101;
  }
  // The run-event handler owns the crash-report guard from here on.
  auto owned = std::make_shared<std::optional<telemetry::Telemetry>>(std::move(guard));
  return (*application)->run([owned](framework::App& app, framework::RunEvent& event) {
    quit_hooks::on_run_event(*owned, app, event);
  });
}

}  // namespace tessary::hub
