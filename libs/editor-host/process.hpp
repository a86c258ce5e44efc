#pragma once

// Starting the editor process and watching it: what is started (`LaunchSpec`), how the launch
// turned out (`LaunchEvent`), how the process ended (`ExitInfo`), the handle of a started child
// (`ChildHandle`) and the replaceable launcher.
//
// `SystemLauncher` starts the program with posix_spawn and watches it through a pidfd, so a
// kill never reaches a process that reused the editor's id, and a kill asked for before the
// watch began is still honoured.

#include "base/result.hpp"
#include "editor-host/transport.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace tessary::editor_host {

struct LaunchSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program name
  std::vector<std::pair<std::string, std::string>> env;  // added to the inherited environment
  std::optional<std::filesystem::path> cwd;
  std::optional<std::filesystem::path> log;  // receives standard output and standard error
};

// How a launch turned out: the editor completed its handshake, or the launch failed before it
// (the message says why). The tool catalog records it against the version launched.
struct LaunchEvent {
  enum class Kind { Handshake, StartFailed };
  Kind kind = Kind::Handshake;
  std::uint64_t launch = 0;
  std::string message;  // StartFailed only
  bool operator==(const LaunchEvent&) const = default;
};

// How the process ended: the exit status when it exited; none when a signal ended it or
// waiting for it failed.
struct ExitInfo {
  std::optional<std::int32_t> code;
  bool operator==(const ExitInfo&) const = default;
};

// The receiving end of a one-shot channel that delivers one `ExitInfo`. A channel closed
// without a value answers an error.
using ExitChannel = asio::experimental::concurrent_channel<void(asio::error_code, ExitInfo)>;

struct ChildHandle {
  // Asks for the process to be killed; any number of times, from any thread, at any time.
  std::function<void()> killer;
  std::shared_ptr<ExitChannel> exit;
  std::uint32_t pid = 0;
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the editor; its watch runs on `executor`.
  virtual base::Result<ChildHandle, std::error_code> launch(const LaunchSpec& spec,
                                                            const transport::LinkEnv& link,
                                                            asio::any_io_executor executor) = 0;
};

// The environment the editor gets: `inherited` ("NAME=value" entries) without any LU_HUB_
// variable, then the link's variables, then `spec_env` without its LU_HUB_ pairs; a later
// setting of a name replaces an earlier one, in place.
std::vector<std::string> editor_environment(const std::vector<std::string>& inherited,
                                            const transport::LinkEnv& link,
                                            const std::vector<std::pair<std::string, std::string>>& spec_env);

class SystemLauncher final : public Launcher {
 public:
  base::Result<ChildHandle, std::error_code> launch(const LaunchSpec& spec,
                                                    const transport::LinkEnv& link,
                                                    asio::any_io_executor executor) override;
};

}  // namespace tessary::editor_host
