/*
 * Runs the fakes program as a child process and talks to it over HTTP. `start` makes a state
 * folder, forks, and waits for one JSON line on the child's stdout that gives the address to use.
 * The other calls then go through `control`, which sends a request under "/_fake/" and throws when
 * it fails. The object owns both the child and the folder, and its destructor ends the one before
 * removing the other.
 */
#include "fakes/fakes_process.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessary::test_support {

namespace {

std::filesystem::path make_state_dir() {
  // `mkdtemp` writes the chosen name over the X's in this same string, so the string returned is
  // the real folder.
  std::string pattern = (std::filesystem::temp_directory_path() / "tessary-fakes-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("fakes: mkdtemp failed");
  return pattern;
}

// The first line the child writes, waiting at most `seconds`.
std::string read_line(int fd, int seconds) {
  std::string line;
  char c = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, seconds * 1000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw std::runtime_error("fakes: no ready line in time");
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("fakes: the program ended before it was ready");
    if (c == '\n') return line;
    line.push_back(c);
  }
}

}  // namespace

std::unique_ptr<Fakes> Fakes::start(const std::vector<std::string>& services, bool http) {
  // The constructor is private, so `make_unique` cannot be used. Owning the object from here on
  // means that a later throw runs the destructor and cleans up.
  std::unique_ptr<Fakes> fakes(new Fakes());
  fakes->state_ = make_state_dir();
  std::string joined;
  for (const auto& s : services) joined += (joined.empty() ? "" : ",") + s;

  std::vector<std::string> args = {TESSARY_PYTHON, "-B", TESSARY_FAKES_PROGRAM, "--state", fakes->state_.string(),
                                   "--services", joined};
  if (http) args.emplace_back("--http");
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, so they are taken only after the last argument
  // is added; growing the vector could move the strings.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // Both ends close on exec. The copy that `dup2` puts on stdout does not carry the flag and stays
  // open in the program.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("fakes: pipe failed");
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fakes: fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before the death signal was set, and then it would never come. A
    // changed parent id shows this.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(out[1], STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // Stored before the wait for the ready line, so that a timeout there still ends and reaps the
  // child.
  fakes->pid_ = pid;
  std::string line;
  try {
    line = read_line(out[0], 60);
  } catch (...) {
    ::close(out[0]);
    throw;
  }
  ::close(out[0]);
  const auto ready = nlohmann::json::parse(line);
  fakes->base_ = ready.at("base").get<std::string>();
  fakes->port_ = ready.at("port").get<int>();
  if (ready.contains("ca")) fakes->ca_ = ready.at("ca").get<std::string>();
  return fakes;
}

Fakes::~Fakes() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Waits until the child is gone, so it cannot write into the folder while that is being
    // removed.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code ec;
  // The overload with an error code does not throw for file errors, which in a destructor would
  // end the test process.
  if (!state_.empty()) std::filesystem::remove_all(state_, ec);
}

base::http::Options Fakes::client_options() const {
  base::http::Options o;
  o.user_agent = "tessary-tests";
  o.allow_loopback_http = true;
  o.ca_file = ca_;
  o.connect_timeout = std::chrono::seconds(10);
  o.low_speed_time = std::chrono::seconds(5);
  return o;
}

base::http::Client Fakes::client() const {
  auto client = base::http::Client::create(client_options());
  if (!client) throw std::runtime_error("fakes: " + client.error());
  return std::move(*client);
}

nlohmann::json Fakes::control(std::string_view name, const std::optional<nlohmann::json>& body) const {
  // With a body the call is a POST, without one a GET.
  auto request = body ? base::http::Request::post_json(url("/_fake/") + std::string(name), body->dump())
                      : base::http::Request::get(url("/_fake/") + std::string(name));
  request.timeout = std::chrono::seconds(30);
  auto answer = client().fetch(request);
  if (!answer) throw std::runtime_error(fmt::format("fakes: {} failed: {}", name, answer.error().message));
  if (answer->head.status != 200) {
    throw std::runtime_error(fmt::format("fakes: {} answered {}: {}", name, answer->head.status, answer->body));
  }
  // An empty answer becomes a JSON null, as the parser would throw on it.
  return answer->body.empty() ? nlohmann::json() : nlohmann::json::parse(answer->body);
}

void Fakes::knobs(std::string_view path, const nlohmann::json& knobs) const {
  nlohmann::json body = knobs.is_null() ? nlohmann::json::object() : knobs;
  // Set last, so it replaces a "path" the caller may have put among the knobs.
  body["path"] = path;
  control("knobs", body);
}

nlohmann::json Fakes::requests() const { return control("requests", std::nullopt); }

int Fakes::request_count(std::string_view path) const {
  const auto all = requests();
  const auto it = all.find(std::string(path));
  // A path that is not in the answer counts as 0 requests.
  return it == all.end() ? 0 : it->get<int>();
}

nlohmann::json Fakes::records(std::string_view kind) const {
  return control(fmt::format("records?kind={}", kind), std::nullopt);
}

nlohmann::json Fakes::state(std::string_view service, nlohmann::json value) const {
  value["service"] = service;
  return control("state", value);
}

// The empty object makes this a POST; without a body it would be a GET.
void Fakes::reset() const { control("reset", nlohmann::json::object()); }

}  // namespace tessary::test_support
