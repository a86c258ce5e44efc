/*
 * Looks a call's name up in a constant table and runs the function found there, either directly on
 * the calling thread or as a coroutine on the application's runtime. A command function pulls its
 * arguments through Args and its state through state(), and the first failure ends it with an
 * error text. Its result, whatever the type, is folded into one Outcome, which answer() hands to
 * the call's resolver. A main-thread command borrows the caller's Invocation, while a task takes
 * it over, so the caller's object is spent after a task has been started.
 */
#include "hub/dispatcher.hpp"

#include "base/result.hpp"
#include "base/strict_json.hpp"
#include "hub/auth.hpp"
#include "hub/closing.hpp"
#include "hub/config/bridge_names.hpp"
#include "hub/environment.hpp"
#include "hub/external.hpp"
#include "hub/files.hpp"
#include "hub/info.hpp"
#include "hub/log.hpp"
#include "hub/native_surface.hpp"
#include "hub/telemetry.hpp"
#include "hub/tools.hpp"
#include "hub/transfer.hpp"
#include "hub/updates.hpp"

#include <fmt/format.h>

#include <exception>
#include <unordered_map>
#include <variant>

namespace tessary::hub {

namespace {

namespace sj = base::strict_json;
namespace native = ::tessary::native_surface;
using framework::Invocation;
using nlohmann::json;
using nlohmann::ordered_json;

// What a command answers on success: JSON (already built) or raw bytes.
using Reply = std::variant<ordered_json, json, Bytes>;
using Outcome = base::Result<Reply>;

// The page's line once its shell's first frame is drawn.
constexpr std::string_view kShellPainted = "shell.painted";

// Turns a typed result into an Outcome: the error text passes through untouched, and the value is
// moved into the matching alternative of Reply, so large byte buffers are not copied. T has to
// select exactly one alternative, or the conversion does not compile.
template <class T>
Outcome lift(base::Result<T> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Reply(std::move(*result));
}

// For commands that have nothing to report but success: the page gets {"ok":true}.
Outcome ok_object(base::Result<void> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Reply(ordered_json{{"ok", true}});
}

// Like ok_object, but success is sent as a JSON null.
Outcome null_reply(base::Result<void> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return Reply(ordered_json(nullptr));
}

// The arguments of one call, read by key from the JSON object payload.
class Args {
 public:
  // Parses nothing yet. The body is parsed when the first argument is asked for, so a command
  // without arguments never looks at its payload.
  explicit Args(const Invocation& call) : call_(call) {}

  base::Result<std::string> text(std::string_view key) {
    TESSARY_TRY(value, required(key));
    return wrap(key, sj::read_string(value));
  }
  base::Result<bool> boolean(std::string_view key) {
    TESSARY_TRY(value, required(key));
    return wrap(key, sj::read_bool(value));
  }
  base::Result<double> number(std::string_view key) {
    TESSARY_TRY(value, required(key));
    return wrap(key, sj::read_f64(value));
  }

  // "data": any JSON value; absent when missing or null, or when the payload is no object.
  base::Result<json> data(std::string_view key) {
    if (call_.raw) return std::unexpected(bytes_payload(key));
    return optional(key);
  }

  // "rect": an object with the numbers "x", "y", "width", "height" (other keys ignored, a key
  // repeated anywhere in it refused) or an array of exactly those four numbers; absent when
  // missing or null.
  base::Result<std::optional<CssRect>> rect(std::string_view key) {
    // This value serves only to tell null or missing from present. The reading is done on the
    // document with a pointer to the key, because a json object holds one entry per key and can no
    // longer show a repeat. {"x":1,"x":1,...} is thus refused with "duplicate field".
    TESSARY_TRY(value, optional(key));
    if (value.is_null()) return std::optional<CssRect>();
    TESSARY_TRY(doc, document(key));
    TESSARY_TRY(r, wrap(key, native::read_css_rect(doc, sj::child_pointer("", key))));
    return std::optional<CssRect>(r);
  }

  // "covers": a list of at most 32 rectangles, each as "rect" takes it; none when missing or
  // null.
  base::Result<std::vector<CssRect>> rects(std::string_view key) {
    // Missing and null both give an empty list here, so the caller needs no separate case for "no
    // covers".
    TESSARY_TRY(value, optional(key));
    if (value.is_null()) return std::vector<CssRect>();
    TESSARY_TRY(doc, document(key));
    return wrap(key, native::read_css_rect_list(doc, sj::child_pointer("", key)));
  }

  // "tools": a list of {"toolId", "dirty", "unknown"?, "documents"?: [{"title", "path"?}]}; a
  // key repeated anywhere in it refuses the whole list.
  base::Result<std::vector<ToolUnsaved>> tools(std::string_view key) {
    // Checks presence alone and drops the value. A null counts as present and goes on to the list
    // reader, unlike in rect and rects.
    if (auto present = required(key); !present) return std::unexpected(present.error());
    TESSARY_TRY(doc, document(key));
    return wrap(key, native::read_tool_unsaved_list(doc, sj::child_pointer("", key)));
  }

 private:
  std::string invalid(std::string_view key, std::string_view reason) const {
    return fmt::format("invalid argument `{}` of command {}: {}", key, call_.command, reason);
  }
  std::string bytes_payload(std::string_view key) const {
    return invalid(key, "the call carried a bytes payload, not JSON arguments");
  }
  // Puts the argument and command names in front of a reader's bare reason; a successful value
  // passes through unchanged.
  template <class T>
  base::Result<T> wrap(std::string_view key, base::Result<T> read) const {
    if (!read) return std::unexpected(invalid(key, read.error()));
    return read;
  }

  // Parses the body once and keeps it for later arguments. A syntax error is reported under
  // whichever key was asked for first: the body {"event": sent to hub_log is blamed on "event".
  // The result is a reference wrapper because a Result cannot hold a plain reference; it points
  // into doc_ and is valid as long as this Args.
  base::Result<std::reference_wrapper<const sj::Document>> document(std::string_view key) {
    if (!doc_) {
      auto parsed = sj::parse(as_text(call_.body));
      if (!parsed) return std::unexpected(invalid(key, parsed.error().text()));
      doc_ = std::move(*parsed);
    }
    return std::cref(*doc_);
  }

  // The value under `key`, or null when it is missing.
  base::Result<json> optional(std::string_view key) {
    // A raw body is refused before the parser sees it, so the page reads of a wrong payload kind
    // and not of a syntax error.
    if (call_.raw) return std::unexpected(bytes_payload(key));
    TESSARY_TRY(doc, document(key));
    const json& root = doc.get().value;
    // A payload such as [1] has no keys, so an optional argument is simply absent from it;
    // required() reports the same payload as a missing key.
    if (!root.is_object()) return json(nullptr);
    auto it = root.find(key);
    return it == root.end() ? json(nullptr) : *it;
  }

  // Unlike optional(), tells a missing key from a null one: null is returned as a value, and the
  // typed reader then refuses it with its own message, such as "invalid type: null, expected a
  // string".
  base::Result<json> required(std::string_view key) {
    if (call_.raw) return std::unexpected(bytes_payload(key));
    TESSARY_TRY(doc, document(key));
    const json& root = doc.get().value;
    if (!root.is_object() || !root.contains(key))
      return std::unexpected(invalid(key, "missing required key"));
    return root.at(std::string(key));
  }

  // Borrowed, and read lazily: the call has to outlive this object, and its body must not be moved
  // away before the last argument has been read.
  const Invocation& call_;
  // Empty until the first successful parse.
  std::optional<sj::Document> doc_;
};

// A managed state, or the failure naming the parameter and the command.
template <class T>
base::Result<std::shared_ptr<T>> state(const Invocation& call, std::string_view name) {
  // The lookup goes by the type T; the name only appears in the message, which is why Closing and
  // HubUpdates can both be called "state". The shared pointer keeps the object alive for as long
  // as the command holds it, across suspensions too.
  auto value = call.app->try_state<T>();
  if (!value) {
    return std::unexpected(
        fmt::format("state `{}` of command {} is not managed", name, call.command));
  }
  return value;
}

// The single way out for both kinds of command. The outcome is taken by value so that a byte reply
// can be moved on to the resolver.
void answer(framework::Resolver& resolver, Outcome outcome) {
  if (!outcome) {
    resolver.error_text(outcome.error());
    return;
  }
  // Serializing can throw as well: nlohmann's dump() rejects strings that are not valid UTF-8. The
  // call then gets that message as its error.
  try {
    std::visit(
        [&](auto& reply) {
          using T = std::decay_t<decltype(reply)>;
          if constexpr (std::is_same_v<T, Bytes>)
            resolver.bytes(std::move(reply));
          else
            resolver.json(reply.dump());
        },
        *outcome);
  } catch (const std::exception& e) {
    resolver.error_text(e.what());
  }
}

// ---- main-thread commands -------------------------------------------------------------

Outcome hub_info(Invocation& call) {
  TESSARY_TRY(config, state<HubConfig>(call, "config"));
  return Reply(info::hub_info(*config));
}

Outcome hub_log(Invocation& call) {
  Args args(call);
  TESSARY_TRY(event, args.text("event"));
  TESSARY_TRY(data, args.data("data"));
  // Absent data arrives as null. The page's own line is written first, so it precedes the
  // on-screen line in the log.
  log::write(log::kWebSource, event, std::move(data));
  // The page's word that its shell is drawn; the line below says when the display has it.
  if (event == kShellPainted && call.window)
    call.window->after_next_paint([] { log::hub("shell-on-screen"); });
  return Reply(ordered_json(nullptr));
}

Outcome auth_state(Invocation& call) {
  TESSARY_TRY(auth, state<HubAuth>(call, "auth"));
  return Reply(auth->state());
}

Outcome auth_cancel(Invocation& call) {
  TESSARY_TRY(auth, state<HubAuth>(call, "auth"));
  return Reply(auth->cancel());
}

Outcome transfer_stats(Invocation& call) {
  TESSARY_TRY(store, state<TransferState>(call, "store"));
  return Reply(transfer::stats(*store));
}

Outcome native_surface_set(Invocation& call) {
  Args args(call);
  // The reading order decides which error a call with several mistakes gets: state first, then
  // toolId, surface, rect, scale and covers, and last the missing window. Only rect and covers may
  // be left out.
  TESSARY_TRY(registry, state<SurfaceRegistry>(call, "registry"));
  TESSARY_TRY(tool_id, args.text("toolId"));
  TESSARY_TRY(surface, args.text("surface"));
  TESSARY_TRY(rect, args.rect("rect"));
  TESSARY_TRY(scale, args.number("scale"));
  TESSARY_TRY(covers, args.rects("covers"));
  if (!call.window)
    return std::unexpected(std::string("native_surface_set needs the calling window"));
  return ok_object(surfaces::set(*call.window, *registry, tool_id, surface, rect, scale, std::move(covers)));
}

Outcome native_surface_status(Invocation& call) {
  Args args(call);
  TESSARY_TRY(registry, state<SurfaceRegistry>(call, "registry"));
  TESSARY_TRY(tool_id, args.text("toolId"));
  return Reply(surfaces::status(*registry, tool_id));
}

Outcome native_surface_restart(Invocation& call) {
  Args args(call);
  TESSARY_TRY(registry, state<SurfaceRegistry>(call, "registry"));
  TESSARY_TRY(tool_id, args.text("toolId"));
  return ok_object(surfaces::restart(*registry, tool_id));
}

Outcome hub_close_answer(Invocation& call) {
  Args args(call);
  TESSARY_TRY(closing, state<Closing>(call, "state"));
  TESSARY_TRY(choice, args.text("choice"));
  // The choice is passed on as text; which words are accepted, and whether a prompt is open at
  // all, is decided in closing.
  return null_reply(closing::hub_close_answer(*closing, choice));
}

Outcome hub_close_web_unsaved(Invocation& call) {
  Args args(call);
  TESSARY_TRY(closing, state<Closing>(call, "state"));
  TESSARY_TRY(tools, args.tools("tools"));
  return null_reply(closing::hub_close_web_unsaved(*closing, std::move(tools)));
}

Outcome open_external(Invocation& call) {
  Args args(call);
  TESSARY_TRY(url, args.text("url"));
  return null_reply(external::open(url, "command", *external::opener_of(*call.app)));
}

Outcome hub_telemetry_set(Invocation& call) {
  Args args(call);
  TESSARY_TRY(enabled, args.boolean("enabled"));
  // Returns nothing, so once the argument has been read this command can no longer answer with an
  // error of its own.
  telemetry::hub_telemetry_set(enabled);
  return Reply(ordered_json(nullptr));
}

Outcome tools_state(Invocation& call) {
  TESSARY_TRY(tools, state<HubTools>(call, "tools"));
  return Reply(tools->snapshot());
}

Outcome hub_update_state(Invocation& call) {
  TESSARY_TRY(updates, state<HubUpdates>(call, "state"));
  return Reply(updates->snapshot().json());
}

Outcome hub_update_restart(Invocation& call) {
  // Needs no state() lookup, as the application itself is passed on; a refusal such as "no Tessary
  // update is ready" comes back as the error.
  return lift(updates::hub_update_restart(*call.app));
}

// ---- task commands ----------------------------------------------------------------------

using Task = asio::awaitable<Outcome>;

// The pattern of the task commands that wait: the state's shared pointer lives in the coroutine
// frame, so the object outlasts the suspension. The awaitable is move-only, hence the std::move on
// awaiting it.
Task auth_sign_in(Invocation& call) {
  TESSARY_CO_TRY(auth, state<HubAuth>(call, "auth"));
  auto op = auth::sign_in(*auth);
  auto result = co_await std::move(op);
  co_return lift(std::move(result));
}

Task auth_sign_out(Invocation& call) {
  TESSARY_CO_TRY(auth, state<HubAuth>(call, "auth"));
  auto op = auth::sign_out(*auth);
  auto result = co_await std::move(op);
  co_return lift(std::move(result));
}

Task auth_access_token(Invocation& call) {
  TESSARY_CO_TRY(auth, state<HubAuth>(call, "auth"));
  auto op = auth::access_token(*auth);
  auto result = co_await std::move(op);
  co_return lift(std::move(result));
}

// The one command that demands a raw body. Since the body is the content, the description travels
// in the headers and no Args is used. The body can be moved out because the call belongs to the
// running task.
Task transfer_put(Invocation& call) {
  TESSARY_CO_TRY(store, state<TransferState>(call, "store"));
  TESSARY_CO_TRY(registry, state<SurfaceRegistry>(call, "registry"));
  if (!call.raw) {
    co_return std::unexpected(std::string(
        "transfer_put needs the bytes as the raw request body (Uint8Array or ArrayBuffer)"));
  }
  co_return lift(transfer::put_command(*store, *registry, std::move(call.body), call.headers));
}

// Nothing is awaited here; co_return alone makes this a coroutine, so the work still happens on
// the runtime and not on the calling thread.
Task transfer_take(Invocation& call) {
  Args args(call);
  TESSARY_CO_TRY(handle, args.text("handle"));
  TESSARY_CO_TRY(store, state<TransferState>(call, "store"));
  TESSARY_CO_TRY(registry, state<SurfaceRegistry>(call, "registry"));
  co_return lift(transfer::take_command(*call.app, *store, *registry, handle));
}

Task file_read(Invocation& call) {
  Args args(call);
  TESSARY_CO_TRY(path, args.text("path"));
  // The path is moved into the operation, which therefore does not depend on this frame's string.
  auto op = files::file_read(call.app->runtime(), log::process_writer(), std::move(path));
  auto result = co_await std::move(op);
  co_return lift(std::move(result));
}

Task native_surface_export(Invocation& call) {
  Args args(call);
  TESSARY_CO_TRY(registry, state<SurfaceRegistry>(call, "registry"));
  TESSARY_CO_TRY(tool_id, args.text("toolId"));
  auto op = surfaces::export_image(*call.app, *registry, tool_id);
  auto result = co_await std::move(op);
  co_return lift(std::move(result));
}

Task tools_install(Invocation& call) {
  Args args(call);
  TESSARY_CO_TRY(tool_id, args.text("toolId"));
  auto op = tools::install(*call.app, tool_id);
  auto result = co_await std::move(op);
  co_return lift(std::move(result));
}

Task tools_update_now(Invocation& call) {
  Args args(call);
  TESSARY_CO_TRY(tool_id, args.text("toolId"));
  auto op = tools::update_now(*call.app, tool_id);
  auto result = co_await std::move(op);
  co_return lift(std::move(result));
}

// A failed download does not have to fail the call: a refused catalog address, for example, comes
// back inside the snapshot as "catalogError".
Task tools_refresh(Invocation& call) {
  auto op = tools::refresh(*call.app);
  auto result = co_await std::move(op);
  co_return lift(std::move(result));
}

Task hub_update_check(Invocation& call) {
  // Fails the call when the updater was never set up.
  TESSARY_CO_TRY_VOID(state<HubUpdates>(call, "state"));
  auto op = updates::check(*call.app, "front-end");
  // The check yields a snapshot and not a Result, so there is nothing to lift. If another check is
  // already under way, the snapshot simply says "checking".
  auto snapshot = co_await std::move(op);
  co_return Reply(snapshot.json());
}

// ---- the table --------------------------------------------------------------------------

using MainBody = Outcome (*)(Invocation&);
using TaskBody = Task (*)(Invocation&);
using Body = std::variant<MainBody, TaskBody>;

// One row of the table. The alternative held by body also settles where the command runs: a
// MainBody on the calling thread, a TaskBody on the runtime.
struct Command {
  std::string_view name;
  Body body;
};

// In the order of the permission set, so that the check below reads both lists side by side.
constexpr std::array<Command, 26> kCommands = {{
      {"hub_info", MainBody(hub_info)},
      {"hub_log", MainBody(hub_log)},
      {"auth_state", MainBody(auth_state)},
      {"auth_sign_in", TaskBody(auth_sign_in)},
      {"auth_cancel", MainBody(auth_cancel)},
      {"auth_sign_out", TaskBody(auth_sign_out)},
      {"auth_access_token", TaskBody(auth_access_token)},
      {"transfer_put", TaskBody(transfer_put)},
      {"transfer_take", TaskBody(transfer_take)},
      {"transfer_stats", MainBody(transfer_stats)},
      {"file_read", TaskBody(file_read)},
      {"native_surface_set", MainBody(native_surface_set)},
      {"native_surface_status", MainBody(native_surface_status)},
      {"native_surface_restart", MainBody(native_surface_restart)},
      {"native_surface_export", TaskBody(native_surface_export)},
      {"hub_close_answer", MainBody(hub_close_answer)},
      {"hub_close_web_unsaved", MainBody(hub_close_web_unsaved)},
      {"open_external", MainBody(open_external)},
      {"hub_telemetry_set", MainBody(hub_telemetry_set)},
      {"tools_state", MainBody(tools_state)},
      {"tools_install", TaskBody(tools_install)},
      {"tools_update_now", TaskBody(tools_update_now)},
      {"tools_refresh", TaskBody(tools_refresh)},
      {"hub_update_state", MainBody(hub_update_state)},
      {"hub_update_check", TaskBody(hub_update_check)},
      {"hub_update_restart", MainBody(hub_update_restart)},
}};

// Compares position by position at compile time. The types fix both lengths at 26; a table short
// of a row would end in an empty name and fail the comparison.
constexpr bool same_names(const std::array<Command, 26>& commands,
                          const std::array<std::string_view, 26>& names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (commands[i].name != names[i]) return false;
  return true;
}
// A command added, renamed or moved in one list alone stops the build, so the permissions cannot
// drift away from the table.
static_assert(same_names(kCommands, config::kHubCommands),
              "the dispatcher's table and config::kHubCommands name the same commands in the same order");

// Built on the first call; initialization of a local static is thread-safe. The keys are views of
// string literals, which last as long as the program.
const std::unordered_map<std::string_view, Body>& table() {
  static const std::unordered_map<std::string_view, Body> commands = [] {
    std::unordered_map<std::string_view, Body> map;
    for (const auto& command : kCommands) map.emplace(command.name, command.body);
    return map;
  }();
  return commands;
}

// Takes the call by value so that it lives in this coroutine's frame. The command bodies receive
// it by reference and may suspend, and by then the caller's object may be gone.
asio::awaitable<void> run_task(Invocation call, TaskBody body) {
  // Starts as a failure, because a default-made Outcome would read as a successful null. Both
  // paths below replace it.
  Outcome outcome = std::unexpected(std::string("the command failed"));
  try {
    auto op = body(call);
    outcome = co_await std::move(op);
  } catch (const std::exception& e) {
    // An exception that left the coroutine here would leave the page without an answer, so it
    // becomes an error text.
    outcome = std::unexpected(fmt::format("{} failed: {}", call.command, e.what()));
  }
  // Runs on whatever thread the task finished on, so the resolver has to accept answers from
  // there.
  answer(call.resolver, std::move(outcome));
}

}  // namespace

bool invoke_handler(Invocation& call) {
  auto it = table().find(call.command);
  // The call has not been touched or answered at this point, so the caller can still deal with it.
  if (it == table().end()) return false;
  if (auto* main = std::get_if<MainBody>(&it->second)) {
    Outcome outcome = std::unexpected(std::string("the command failed"));
    try {
      // Runs to completion before this function returns, answer included; that is what keeps these
      // commands in arrival order. A slow body here would hold up the calling thread.
      outcome = (*main)(call);
    } catch (const std::exception& e) {
      outcome = std::unexpected(fmt::format("{} failed: {}", call.command, e.what()));
    }
    answer(call.resolver, std::move(outcome));
    return true;
  }
  // Fetched first, because the next line moves the call away. True then means only that the task
  // has been started, not that it has been answered.
  auto& runtime = call.app->runtime();
  runtime.spawn(run_task(std::move(call), std::get<TaskBody>(it->second)));
  return true;
}

}  // namespace tessary::hub
